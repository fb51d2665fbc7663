#pragma once
// The installer back end of RPM systems with yum. yum does the dependency
// work: the yum_install command that the yum configurator writes runs once
// to solve (what the transaction would remove, so the component bookkeeping
// can account for it) and once to perform the whole change as one yum
// transaction. yum fetches the packages itself.
#include <set>
#include <string>

#include "installer/install/Installer.h"

class YumConfigurator;

class InstallYum : public Installer {
public:
    // What the command line takes from the run besides the configurator:
    // the defaults are the log file and the script's plain log; the yum
    // configurator's maker takes verbose from its own settings.
    struct Settings {
        Settings();
        std::string logPath;
        bool verbose;
    };
    typedef std::set<std::string> names_t;

    InstallYum(Repository* repository, ComponentManager* componentManager, SystemSpecificConfigurator* configurator);
    InstallYum(Repository* repository, ComponentManager* componentManager, SystemSpecificConfigurator* configurator,
               const Settings& settings);

    // Adds removers for what yum would erase; what yum would install is
    // yum's to pull in and stays out of the list.
    cpkgs_t& resolve() override;

    // One yum transaction for the whole list.
    void installPackages(cpkgs_t& list) override;
    // yum fetches the packages itself.
    void downloadPackages() override {}

    // The yum_install command line of a mode ("-s" solve, "-p" perform),
    // every value quoted for the shell.
    std::string buildCommand(const std::string& mode, const names_t& install, const names_t& remove) const;
    // Install names (name or name@arch) and remove names of a list;
    // extension packages and removers of installed extensions are the
    // extension tool's.
    void splitPackages(const cpkgs_t& list, names_t& install, names_t& remove);

private:
    YumConfigurator& yum() const;

    Settings settings_;
};
