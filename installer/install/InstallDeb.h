#pragma once
// The installer back end of Debian-based systems. apt-get does the
// dependency work twice: first as a simulation (--just-print), whose plan
// completes the install list with what apt would add or remove, then for
// real. Made by the APT configurator's installer factory.
//
// Every name, version and release name reaches /bin/sh as one quoted word;
// package names must be Debian package names, so none can pass for an
// option. The packages made from the simulation's plan belong to the back
// end and live as long as it does; the install list points to them.
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/noncopyable.hpp>

#include "common/system/fileops.h"

#include "installer/install/AptPlan.h"
#include "installer/install/Installer.h"

class DebianAPTConfigurator;

class InstallDeb : public Installer, private boost::noncopyable {
public:
    // The configurator must be a DebianAPTConfigurator (err_deb_initobj) and
    // /usr/bin/apt-get must exist (err_no_apt).
    InstallDeb(Repository* repository, ComponentManager* componentManager, SystemSpecificConfigurator* configurator);
    ~InstallDeb() override;

    // The selection, completed with apt-get's simulated plan. A failing
    // simulation leaves its output, the sources and the installed packages
    // in the error report and raises err_installation_stopped with apt's
    // output; a cancel passes as it is.
    cpkgs_t& resolve() override;
    // apt-get install of the list, after dpkg has finished the work of a
    // killed run; non-zero exit raises err_debinstall.
    void installPackages(cpkgs_t& list) override;
    // apt-get fetches the packages itself.
    void downloadPackages() override {}

    // The apt-get command up to its action, options included. A release
    // name of the base component's build that is not a plain word raises.
    std::string baseCommand() const;
    // The package arguments, each a quoted word followed by a blank.
    std::string packageList(const cpkgs_t& list) const;
    // Answers the old Sun runtime packages' licence questions through
    // debconf-set-selections, on its standard input.
    void preseedDebconf();
    // Whether dpkg's journal (the directory) holds changes of a dpkg run
    // that was killed before it finished.
    static bool dpkgInterrupted(const std::string& journal);
    // Lets dpkg finish an interrupted run (dpkg --configure -a) before
    // apt-get installs; a failure leaves dpkg's output in the error report
    // and raises err_debinstall.
    void finishInterruptedDpkg();

private:
    void reportResolveFailure(const error& e, const std::string& command, const std::string& output);

    DebianAPTConfigurator* apt_;  // the configurator, not owned
    std::vector<std::unique_ptr<Package>> planned_;
};
