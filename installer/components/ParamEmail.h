#pragma once
// An e-mail address setting: something, one at-sign, something.
#include "installer/components/Param.h"

class ParamEmail : public Param {
public:
    ParamEmail(CdComponent* owner, const std::string& id);
    std::string getType() const override { return "email"; }
    bool validate(const std::string& value) override;
};
