#pragma once
// The groups of a build file made into tree nodes once every build is
// loaded: radio groups with their members and switch rules, plain groups
// with their components and nested groups.
#include <memory>
#include <vector>

#include "installer/catalog/BuildInfFile.h"
#include "installer/components/CdCompNode.h"

class Build;
class CdComponent;

// A component as the build loader keeps it until the tree is filled;
// `grouped` once a group took it, so it is no root of its own.
struct LoadedComponent {
    std::shared_ptr<CdComponent> component;
    bool grouped = false;
};
typedef std::vector<LoadedComponent> loaded_components_t;

// The node of one group entry of the build's file, never null. Members are
// found by exact name among the loaded components of the build's product
// (an addon build counts for the release it is attached to); a name not
// found is logged and left out. A component named by two groups is in both.
CdCompNodePtr createComponentGroups(const BuildInfFile::group_t& entry, loaded_components_t& components,
                                    const std::shared_ptr<Build>& build);
