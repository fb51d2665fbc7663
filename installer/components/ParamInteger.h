#pragma once
// A whole-number setting. The limits are kept as the catalog gives them but
// not applied: the value is only checked to be made of digits and signs.
#include "installer/components/Param.h"

class ParamInteger : public Param {
public:
    ParamInteger(CdComponent* owner, const std::string& id, const std::string& min, const std::string& max);
    std::string getType() const override { return "integer"; }
    bool validate(const std::string& value) override;

    const std::string& getMin() const { return min_; }
    const std::string& getMax() const { return max_; }

private:
    std::string min_;
    std::string max_;
};
