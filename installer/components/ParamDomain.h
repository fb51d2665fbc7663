#pragma once
// A domain-name setting: dot-separated labels, at least two.
#include "installer/components/Param.h"

class ParamDomain : public Param {
public:
    ParamDomain(CdComponent* owner, const std::string& id);
    std::string getType() const override { return "domain-name"; }
    bool validate(const std::string& value) override;

    // The checks host names share: length and the reverse-lookup names.
    static bool passesNameLimits(const std::string& value);
    static bool matchesDomainPattern(const std::string& value);
};
