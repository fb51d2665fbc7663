#pragma once
// The common base of the two group kinds: a named group of one build.
#include <memory>
#include <string>

#include "installer/components/CdCompNode.h"

class Build;

class CdGroup : public CdCompNode {
public:
    CdGroup(const std::string& name, const std::string& description, std::shared_ptr<Build> build);
    ~CdGroup() override;

    std::string getDescription() const override;
    std::string getProductName() const override;
    // No members (a radio group) or no children (a sub group).
    virtual bool empty() const = 0;

    const std::string& getName() const { return name_; }
    std::shared_ptr<Build> getBuild() const { return build_; }

private:
    std::string name_;
    std::string description_;
    std::shared_ptr<Build> build_;
};
