#pragma once
// A setting the front ends never show; the catalog fills it through its
// default and the products read it from the exported settings file.
#include "installer/components/Param.h"

class ParamHidden : public Param {
public:
    ParamHidden(CdComponent* owner, const std::string& id) : Param(owner, id) {}
    // A marker no front end offers a control for.
    std::string getType() const override { return "__type_hidden__tei9Rae9__"; }
    bool validate(const std::string&) override { return true; }
};
