#pragma once
// A group of settings shown together; its members hang in the branch with
// the empty name. It has no value of its own.
#include "installer/components/SubParams.h"

class ParamGroup : public SubParams {
public:
    explicit ParamGroup(CdComponent* owner) : SubParams(owner, "__SUBGROUP") {}
    // A marker no front end offers a control for.
    std::string getType() const override { return "__group_no_type__doh1Oolo__"; }
    bool validate(const std::string&) override { return true; }
};
