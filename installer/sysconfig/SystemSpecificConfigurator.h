#pragma once
// The run's package-system configurator: writes the package manager's
// repository configuration for the product's sources, imports their signing
// keys, answers which version of a package the system's repositories offer,
// makes the matching installer back end, and at the end of the run keeps or
// undoes the changes to the permanent configuration.
//
// Lifecycle: made (not initialised), configureSystem() once, then any number
// of queries and updateSources(); setCommitChanges() after a successful
// installation; at the end removeTemporary() (unless skip-cleanup) and
// finishPersistent(): commit when commitChanges is set, else roll back. An
// object that was never initialised touches no file at its end. Ending twice
// is harmless: a second finish does not undo what the first one restored.
// Used by one thread at a time.
#include <string>
#include <vector>

class ComponentManager;
class Installer;
class Package;

class SystemSpecificConfigurator {
public:
    SystemSpecificConfigurator();
    virtual ~SystemSpecificConfigurator();
    SystemSpecificConfigurator(const SystemSpecificConfigurator&) = delete;
    SystemSpecificConfigurator& operator=(const SystemSpecificConfigurator&) = delete;

    // Rewrites the repository configuration after the sources changed.
    virtual void updateSources() = 0;
    // Asks the package manager once for all the names and keeps the answers.
    virtual void prepareAvailablePackagesList(const std::vector<std::string>& names);
    // A new installer back end, owned by the caller; null lets the caller
    // choose.
    virtual Installer* createInstaller(ComponentManager* componentManager) = 0;
    // The package manager picks versions itself (yum, apt), so the installer
    // does not refuse a package older than the installed one.
    virtual bool choosesPackageVersions() const { return false; }

    // The whole initial configuration; a second call is an internal error.
    void configureSystem();
    // A warning about the package manager's setup, "" when there is none;
    // worked out once.
    std::string checkConfiguration();
    // The package the package manager would install under that name, or
    // null; owned by the configurator.
    Package* getAvailablePackage(const std::string& name);

    void setCommitChanges();
    // Undoes the run's changes to the permanent configuration now.
    void rollback();
    void removeTemporary();
    void finishPersistent();

    bool isInitialised() const { return initialised_; }
    bool willCommit() const { return commitChanges_; }

protected:
    virtual Package* doGetAvailablePackage(const std::string& name) = 0;
    virtual void doConfigureSystem() = 0;
    virtual std::string doCheckConfiguration();
    virtual void removeTemporaryConfiguration() = 0;
    virtual void finishPersistentConfiguration();

    // For configurators whose end must clean up after a configuration that
    // failed part-way.
    void markInitialised() { initialised_ = true; }

private:
    bool initialised_;
    bool commitChanges_;
    bool checkCached_;
    std::string checkText_;
};
