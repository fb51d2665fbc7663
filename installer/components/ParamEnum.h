#pragma once
// A choice among the catalog's choice ids; each choice may carry nested
// settings in the branch of its id. The front ends offer the localized
// names and set the ids.
#include <string>
#include <utility>
#include <vector>

#include "installer/components/SubParams.h"

class ParamEnum : public SubParams {
public:
    using choices_t = std::vector<std::pair<std::string, std::string>>;  // (id, localized name)

    ParamEnum(CdComponent* owner, const std::string& id);
    std::string getType() const override { return "enum"; }
    bool validate(const std::string& value) override;

    void setChoices(const choices_t& choices) { choices_ = choices; }
    const choices_t& getChoices() const { return choices_; }

private:
    choices_t choices_;
};
