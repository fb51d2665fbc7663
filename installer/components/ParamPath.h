#pragma once
// A directory-path setting: a full path of plain characters, a directory
// when it exists, and optionally required to exist. Stored without trailing
// slashes.
#include "installer/components/Param.h"

class ParamPath : public Param {
public:
    ParamPath(CdComponent* owner, const std::string& id, bool mustExist);
    std::string getType() const override { return "path"; }
    bool validate(const std::string& value) override;
    void assign(const std::string& value) override;

    bool mustExist() const { return mustExist_; }

private:
    bool mustExist_;
};
