#pragma once
// A text shown to the user among the settings; it asks for nothing and
// accepts whatever it is given.
#include "installer/components/Param.h"

class ParamStatic : public Param {
public:
    ParamStatic(CdComponent* owner, const std::string& id) : Param(owner, id) {}
    std::string getType() const override { return "static-text"; }
    bool validate(const std::string&) override { return true; }
};
