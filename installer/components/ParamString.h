#pragma once
// A free-text setting with optional length limits (in bytes) and a pattern.
#include "installer/components/Param.h"

class ParamString : public Param {
public:
    ParamString(CdComponent* owner, const std::string& id, const std::string& minLength,
                const std::string& maxLength, const std::string& regex);
    std::string getType() const override { return "string"; }
    bool validate(const std::string& value) override;

private:
    std::string minLength_;
    std::string maxLength_;
    std::string regex_;
};
