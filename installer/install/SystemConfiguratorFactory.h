#pragma once
// Chooses the run's package-system configurator by the operating system and
// the catalog, hands it the maker of its installer back end, and keeps the
// drivers' configuration-check text for the process.
//
// The back ends are named here, not registered by themselves: a unit that
// only registers itself from a static initialiser is left out of a static
// link when nothing refers to it, and the configurator would then have no
// back end to make.
#include <string>

#include "common/system/Opsys.h"
#include "installer/sysconfig/DebianAPTConfigurator.h"
#include "installer/sysconfig/YumConfigurator.h"

class ComponentManager;
class DebianAPTConfigurator;
class Repository;
class SourceManager;
class SystemSpecificConfigurator;

// A new configurator owned by the caller, or null when none applies: the yum
// configurator on the RPM vendors (CentOS, RedHat, CloudLinux, VORavez),
// whatever the catalog's packages, after checking that yum is installed;
// else the APT configurator when the catalog's base component holds Debian
// packages; else none. Either one makes its own back end (InstallYum,
// InstallDeb). An empty component tree or a base component without packages
// raises, on every system. The configurator chosen is made with its
// settings given (the APT settings' system is os).
SystemSpecificConfigurator* createSystemConfigurator(
    Repository* repository, const std::string& sourceLocation, ComponentManager* componentManager,
    SourceManager* sourceManager, const Opsys& os, const YumConfigurator::Settings& yumSettings,
    const DebianAPTConfigurator::Settings& aptSettings = DebianAPTConfigurator::Settings());

// Gives a configurator made elsewhere (the tests, the benchmarks) the back
// end that the factory gives its kind.
void attachInstaller(YumConfigurator& configurator);
void attachInstaller(DebianAPTConfigurator& configurator);

// The check text that the drivers show (the console asks whether to go on
// with it, the web interface shows each distinct text once): worked out on
// the first request from the configurator given and kept for the process;
// dropped whenever the kind of the catalog's packages changes between two
// configurator choices. Used from one thread at a time.
std::string configurationCheckText(SystemSpecificConfigurator& configurator);
void dropConfigurationCheckText();
