// Enumeration settings: the value must be one of the choice ids, exactly.
#include "installer/components/ParamEnum.h"

ParamEnum::ParamEnum(CdComponent* owner, const std::string& id) : SubParams(owner, id) {}

bool ParamEnum::validate(const std::string& value) {
    for (const auto& c : choices_)
        if (c.first == value) return true;
    return false;
}
