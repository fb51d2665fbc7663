/*
 * Limits are kept as text and parsed only when validate compares a value.
 */
#pragma once
// A decimal-number setting with optional inclusive limits.
#include "installer/components/Param.h"

class ParamFloat : public Param {
public:
    ParamFloat(CdComponent* owner, const std::string& id, const std::string& min, const std::string& max);
    std::string getType() const override { return "float"; }
    bool validate(const std::string& value) override;

private:
    // Empty means no limit; text that does not start with a number makes validate refuse every
    // value.
    std::string min_;
    std::string max_;
};
