#pragma once
// A host-name setting: a domain name, or an IPv4 address.
#include "installer/components/Param.h"

class ParamHostname : public Param {
public:
    ParamHostname(CdComponent* owner, const std::string& id);
    std::string getType() const override { return "host-name"; }
    bool validate(const std::string& value) override;
};
