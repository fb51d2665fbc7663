#pragma once
// Counts one product's components and how many of them are selected, for the
// top level (the empty name) and for each sub group by name; a sub group's
// counts include those of its nested sub groups, and a radio group counts as
// one component.
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "installer/components/ComponentManager.h"

class ComponentManager::SelectedCounter : public ComponentManager::Visitor {
public:
    typedef std::pair<int, int> count_t;  // selected, total

    explicit SelectedCounter(const std::string& product);
    ~SelectedCounter() override;

    void visit(CdComponent& component) override;
    void enterRadioGroup(CdRadioGroup& group) override;
    void enterSubGroup(CdSubGroup& group) override;
    // A sub group left that was not the one entered last is an internal
    // error: the walk must enter and leave sub groups in pairs.
    void leaveSubGroup(CdSubGroup& group) override;
    void leaveRadioGroup(CdRadioGroup& group) override;

    // The counts of a group name ("" for the top level); zero for a name
    // never counted.
    count_t get(const std::string& group) const;
    const std::map<std::string, count_t>& getCounts() const { return counts_; }

private:
    std::string product_;
    std::map<std::string, count_t> counts_;
    std::deque<std::string> groups_;
    bool inRadioGroup_ = false;
};
