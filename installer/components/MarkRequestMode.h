#pragma once
// Marks a list of tree nodes with one request mode in a change set: the
// select-all and deselect-all answers of a page of components.
#include <string>

#include "common/base/checked_pointer.h"
#include "installer/components/CdCompNode.h"
#include "installer/components/RequestMode.h"

class ComponentsChangeset;

class MarkRequestMode {
public:
    // product: only nodes of that product ("" for every product). skipHidden:
    // a hidden component is marked only when it is shown once installed and
    // is installed (radio-group members are never filtered). explicitName:
    // every marked component's name becomes explicit.
    MarkRequestMode(ComponentsChangeset* cs, const std::string& product, request_mode_t mode, bool skipHidden,
                    bool explicitName);

    // Sub groups are marked through their children. A radio group has every
    // member marked for REQ_LEAVE and REQ_REMOVE, and for REQ_INSTALL its
    // selected or default member unless that one will already be installed
    // new. A null node or one of an unknown kind raises an internal error;
    // what was marked before stays.
    void apply(CdCompNodes::const_iterator first, CdCompNodes::const_iterator last) const;
    void apply(const CdCompNodes& nodes) const { apply(nodes.begin(), nodes.end()); }

private:
    checked_pointer<ComponentsChangeset> cs_;
    std::string product_;
    request_mode_t mode_;
    bool explicit_;
    bool skipHidden_;
};
