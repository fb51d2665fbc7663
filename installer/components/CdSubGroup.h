#pragma once
// A nested group for display and bulk selection: its components in catalog
// order, then its nested groups. The sub group shares ownership of its
// children.
#include <memory>
#include <string>

#include "installer/components/CdGroup.h"

class CdSubGroup : public CdGroup {
public:
    CdSubGroup(const std::string& name, const std::string& description, std::shared_ptr<Build> build);
    ~CdSubGroup() override;

    // The children's mark when they all show the same one, "." when they
    // differ, " " without children.
    char getStatusMark() const override;
    bool empty() const override { return children_.empty(); }

    void addChild(const CdCompNodePtr& node) { children_.push_back(node); }
    CdCompNodes& getChildren() { return children_; }
    const CdCompNodes& getChildren() const { return children_; }

private:
    CdCompNodes children_;
};
