#pragma once
// A password setting: length limits (in bytes) and a pattern, with a reason
// for every refusal. Its value is a secret (see Param::isSecret).
#include "installer/components/Param.h"

class ParamPassword : public Param {
public:
    ParamPassword(CdComponent* owner, const std::string& id, const std::string& minLength,
                  const std::string& maxLength, const std::string& regex, const std::string& validateWithLogin);
    std::string getType() const override { return "password"; }
    bool validate(const std::string& value) override;

    // Kept as the catalog gives it; nothing checks a password against a login.
    const std::string& getValidateWithLogin() const { return validateWithLogin_; }

private:
    std::string minLength_;
    std::string maxLength_;
    std::string regex_;
    std::string validateWithLogin_;
};
