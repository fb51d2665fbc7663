// The common part of every component setting: value, default, the read-only
// rule and the cycle guard of default references. The kinds live in their
// own units (ParamBool.cpp and the others); branches in SubParams.cpp.
#include "installer/components/Param.h"

#include <algorithm>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ParamManager.h"

namespace {

// The settings whose defaults are being worked out on this thread, outermost
// first. A default may name other settings, whose defaults may name others
// again; meeting one of these a second time means the catalog made a cycle.
thread_local std::vector<const Param*> g_expanding;

class ExpansionGuard {
public:
    explicit ExpansionGuard(const Param* p) {
        auto it = std::find(g_expanding.begin(), g_expanding.end(), p);
        if (it != g_expanding.end()) {
            error e(error::C_REPOSITORY, 1, 1, 3);
            e << "The default values of the settings refer to each other in a cycle: ";
            for (; it != g_expanding.end(); ++it) e << (*it)->getId() << " -> ";
            e << p->getId();
            throw e;
        }
        g_expanding.push_back(p);
    }
    ~ExpansionGuard() { g_expanding.pop_back(); }
    ExpansionGuard(const ExpansionGuard&) = delete;
    ExpansionGuard& operator=(const ExpansionGuard&) = delete;
};

}  // namespace

Param::Param(CdComponent* owner, const std::string& id) : id_(id) { owners_.push_back(owner); }

Param::~Param() = default;

bool Param::isSet() const { return !isDefault_; }

void Param::assign(const std::string& value) { value_ = value; }

void Param::setDefault(const std::string& text) {
    hasDefault_ = true;
    defaultText_ = text;
}

void Param::setLocalizedTexts(const std::string& name, const std::string& description,
                              const std::string& errorMessage) {
    localizedName_ = name;
    localizedDescription_ = description;
    localizedErrorMessage_ = errorMessage;
}

void Param::addOwner(CdComponent* owner) { owners_.push_back(owner); }

std::string Param::getDefault() const {
    if (!hasDefault_)
        throw error(error::C_INTERNAL, 1, 1, 3)
            << "Param::getDefault - default value is not set for opton " << id_;
    ExpansionGuard guard(this);
    return substitute_params(defaultText_);
}

std::string Param::getValueOrDefault() const {
    if (isSet()) return value_;
    if (hasDefault_) return getDefault();
    return std::string();
}

bool Param::is_readonly() const {
    bool result = false;
    for (const auto& owner : owners_) {
        const int mode = owner->getInstallMode();
        if (mode == CdComponent::MODE_UPGRADE || mode == CdComponent::MODE_UP2DATE) {
            result = true;
            break;
        }
    }
    Log(3) << "Param::is_readonly: " << id_ << " return " << result;
    return result;
}

bool Param::setValue(const std::string& text) {
    if (is_readonly()) throw error(error::C_INTERNAL, 1, 1, 2) << "Param::setValue: try to change read-only param";
    rawValue_ = text;
    if (validate(text)) {
        assign(text);
        isDefault_ = false;
        valid_ = true;
        return true;
    }
    valid_ = false;
    return false;
}

bool Param::isOwnerNotInstalled() const {
    for (const auto& owner : owners_)
        if (!owner->needInstallation()) return true;
    return false;
}

CdComponent& Param::firstComponent() const {
    if (owners_.empty()) throw CD_INTERNAL_ERROR();
    return *owners_.front();
}

std::string Param::getErrorMessage() const {
    if (validationMessage_.empty()) return localizedErrorMessage_;
    return localizedErrorMessage_ + " - " + validationMessage_;
}

std::string Param::refusedValueText() const {
    const char* shown = isSecret() ? kSecretMask : rawValue_.c_str();
    return (boost::format(msg(msgkey::err_param_invalid)) % getId() % shown).str();
}
