#pragma once
// A URL setting: scheme, "://", and a "/" after the host.
#include "installer/components/Param.h"

class ParamUrl : public Param {
public:
    ParamUrl(CdComponent* owner, const std::string& id);
    std::string getType() const override { return "url"; }
    bool validate(const std::string& value) override;
};
