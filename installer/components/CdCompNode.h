#pragma once
// The abstract node of the component tree: a component, a radio group or a
// sub group.
//
// Ownership: nodes live in std::shared_ptr. The manager's roots and a sub
// group's children share ownership of their nodes, a radio group shares
// ownership of its members, and the component manager keeps every component
// it was handed in a registry of its own until it is destroyed. Nobody ever
// makes a second shared_ptr from a raw node pointer, so a node that leaves
// the tree (a member dropped by switch rules, a group replaced by its last
// member) stays valid for every change set and list that still points at it.
#include <memory>
#include <string>
#include <vector>

class Build;

class CdCompNode {
public:
    CdCompNode() = default;
    CdCompNode(const CdCompNode&) = delete;
    CdCompNode& operator=(const CdCompNode&) = delete;
    virtual ~CdCompNode();

    // One character: how the node shows in the component lists.
    virtual char getStatusMark() const = 0;
    virtual std::string getDescription() const = 0;
    // The id of the product that owns the node's build.
    virtual std::string getProductName() const = 0;
};

typedef std::shared_ptr<CdCompNode> CdCompNodePtr;
// The roots of the tree and the children of a sub group, in catalog order.
typedef std::vector<CdCompNodePtr> CdCompNodes;

// The id of the product of the build's release. A build without a release,
// or a release without a product, is a programming error at this point: the
// loader attaches every build before the tree is asked.
std::string productNameOfBuild(const Build* build);
