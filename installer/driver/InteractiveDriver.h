#pragma once
// Working mode 0: the console wizard, eight pages walked with next and back.
#include <functional>
#include <string>

class ComponentManager;
class DlgMaker;
class Repository;
class SourceManager;
class SystemSpecificConfigurator;

namespace driver {

// Makes the run's package-system configurator once the builds are loaded,
// from the repository, the source text, the component tree and the sources;
// null when none applies. The wizard's own choice is the system's
// (createSystemConfigurator); the tests' stand-ins touch no package manager.
typedef std::function<SystemSpecificConfigurator*(Repository*, const std::string&, ComponentManager*,
                                                  SourceManager*)>
    ConfiguratorMaker;

// Runs the wizard with the console's dialogs until the user quits or the
// installation is done; a failed page leaves as `error` after the error
// report has been sent.
void work_interactive();
// The same with the dialogs of the given factory (the tests' scripted ones)
// and, when given, that configurator maker.
void work_interactive(DlgMaker& maker, const ConfiguratorMaker& makeConfigurator = ConfiguratorMaker());

}  // namespace driver
