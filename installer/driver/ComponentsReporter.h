#pragma once
// The component listing (list components): every component of the loaded
// builds with its install state and, when asked for, its settings, as text;
// or the status document with a `releases` child that gives, per selected
// release, its components with their versions and dependencies.
//
// The reporter only reads: the catalog, the tree and the settings belong to
// the driver and must outlive it. The installed states must have been
// worked out before put (their absence is the component's internal error).
#include <iosfwd>

#include "common/base/checked_pointer.h"
#include "installer/driver/Reporter.h"

class BuildManager;
class ComponentManager;
class MUInstalledDB;
class ParamManager;

class ComponentsReporter : public Reporter {
public:
    // The settings walk that prints one component's settings (the text form
    // with settings shown).
    class OptionsPrinter;

    // installed: the installed-patches database the XML form reads the last
    // patch of a release from; null for the process-wide one.
    ComponentsReporter(const BuildManager* catalog, const ComponentManager* components, ParamManager* settings,
                       const MUInstalledDB* installed = nullptr);
    ~ComponentsReporter() override;

    // Text or XML by Reporter::xmlOutput; settings by Options::showOptions,
    // which the XML form refuses with an internal-class error before it
    // writes anything.
    std::ostream& put(std::ostream& os) const override;

private:
    std::ostream& putText(std::ostream& os) const;
    std::ostream& putXmlListing(std::ostream& os) const;

    checked_pointer<const BuildManager> catalog_;
    checked_pointer<const ComponentManager> components_;
    checked_pointer<ParamManager> settings_;
    const MUInstalledDB* installed_;
};
