#pragma once
// Installed extensions as installed packages ('s'): for every extension
// package the repository holds from the catalog, and for every extension the
// panel's utility lists, the installed version is asked of the utility and an
// installed copy is added. The resolver then sees installed extensions like
// installed system packages.
//
// Made once per run after the builds are loaded, so that the catalog's
// extension packages are in the repository when the source is read. Reading
// it again adds another set of copies unless its packages are dropped first
// (Source::reload).
#include "common/packages/PackageSource.h"
#include "common/packages/Repository.h"

class ComponentManager;
class Package;

class SourceSysOrvikExt : public Source {
public:
    // The component manager is not owned; a null one is refused when the
    // source is read.
    SourceSysOrvikExt(Repository* repository, ComponentManager* componentManager);
    ~SourceSysOrvikExt() override;

    // Appends an installed copy of the extension package to found when the
    // utility reports the extension installed.
    void makeInstalledPackage(const Package* package, cpkgs_t& found);
    // One action sequence per `actions` child of the package's element, in
    // order, kept on the package. Nothing runs them yet.
    static void parseActions(Package* package);

    // Sets the package's properties that its "detection" elements find (the
    // element's "property" attribute names the property; its children are
    // detectors). The package's properties fill the placeholders of each
    // element first, as data only. A malformed detector description raises.
    void detectProperties(Package* package);

protected:
    void doGetBrief() override;
    void doGetFull() override {}

private:
    ComponentManager* componentManager_;
};
