#pragma once
// A yes-or-no setting; its nested settings hang in the branch "true" (or
// "false"). Accepts the usual spellings in any case and stores "true" or
// "false".
#include "installer/components/SubParams.h"

class ParamBool : public SubParams {
public:
    ParamBool(CdComponent* owner, const std::string& id);
    std::string getType() const override { return "boolean"; }
    bool validate(const std::string& value) override;
    void assign(const std::string& value) override;
};
