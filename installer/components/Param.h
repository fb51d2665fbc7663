#pragma once
// A component setting: one named, typed value that a component asks for
// before it is installed (a path, a password, a choice...). Param keeps the
// value with its default and localized texts, knows its owner components and
// decides whether the value may still change; each kind (the Param* classes)
// says how a value is validated and stored.
//
// Ownership: settings are shared; the settings manager and the branches of
// SubParams hold them by shared pointer. A setting points at its owner
// components without owning them: the component tree outlives the settings
// manager of a run.
#include <string>
#include <vector>

#include "common/base/checked_pointer.h"

class CdComponent;

class Param {
public:
    enum behaviour_t { REGULAR = 0, SECURE = 1, DETECTABLE = 2 };
    using owners_t = std::vector<checked_pointer<CdComponent>>;

    Param(CdComponent* owner, const std::string& id);
    virtual ~Param();
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    // The type name by which the front ends choose an input control.
    virtual std::string getType() const = 0;
    // Whether the setting holds an accepted value of its own.
    virtual bool isSet() const;
    // The kind's rule; true when the value is accepted. Never stores it.
    virtual bool validate(const std::string& value) = 0;
    // Stores an accepted value (a kind may normalize it).
    virtual void assign(const std::string& value);

    void setDefault(const std::string& text);
    void setLocalizedTexts(const std::string& name, const std::string& description,
                           const std::string& errorMessage);
    void setBehaviour(int behaviour) { behaviour_ = behaviour; }
    // A setting declared by several components (an overwritten component's
    // replacement, for one) belongs to each of them.
    void addOwner(CdComponent* owner);

    // The default with its references substituted; raises an internal error
    // when there is none, and a catalog error when defaults refer to each
    // other in a cycle.
    std::string getDefault() const;
    // The value when set, else the default when there is one, else "".
    std::string getValueOrDefault() const;
    // True once an owner is installed: the value then comes from the earlier
    // installation and no front end may change it.
    bool is_readonly() const;
    // Validates and, when accepted, stores the text; false when rejected.
    // Raises an internal error for a read-only setting.
    bool setValue(const std::string& text);
    // True when some owner is not to be installed by this run.
    bool isOwnerNotInstalled() const;
    CdComponent& firstComponent() const;
    // The localized error message, with the kind's reason appended.
    std::string getErrorMessage() const;
    // "Unable to apply the setting ... because of incorrect value ...", with
    // the value last given (masked for a secret).
    std::string refusedValueText() const;

    // A password, or a setting the catalog marks secure: its value never
    // reaches a log line, a message, a display or the component-settings
    // file.
    bool isSecret() const { return secretKind_ || behaviour_ == SECURE; }

    const std::string& getId() const { return id_; }
    const std::string& getValue() const { return value_; }
    // The text last offered, for showing a rejected form back; empty for a
    // secret, which is never shown back.
    std::string getRawValue() const { return isSecret() ? std::string() : rawValue_; }
    const std::string& getValidationMessage() const { return validationMessage_; }
    const std::string& getDefaultText() const { return defaultText_; }
    bool hasDefault() const { return hasDefault_; }
    bool isValid() const { return valid_; }
    bool isDefault() const { return isDefault_; }
    int getBehaviour() const { return behaviour_; }
    const owners_t& getOwners() const { return owners_; }
    const std::string& getLocalizedName() const { return localizedName_; }
    const std::string& getLocalizedDescription() const { return localizedDescription_; }
    const std::string& getLocalizedErrorMessage() const { return localizedErrorMessage_; }

protected:
    void setValidationMessage(const std::string& text) { validationMessage_ = text; }
    // Set by the kinds whose values are secrets by nature (passwords).
    bool secretKind_ = false;

private:
    std::string value_;
    std::string rawValue_;
    std::string validationMessage_;
    std::string id_;
    std::string defaultText_;
    bool hasDefault_ = false;
    bool valid_ = true;
    owners_t owners_;
    std::string localizedName_;
    std::string localizedDescription_;
    std::string localizedErrorMessage_;
    bool isDefault_ = true;
    int behaviour_ = REGULAR;
};
