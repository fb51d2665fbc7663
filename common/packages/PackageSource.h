#pragma once
// Package sources: the places packages come from (the system's package
// database, a loaded build's lists, mirrors, local directories, repository
// metadata, cache files, the extension catalog). Each source belongs to one
// Repository and fills it in two passes: the brief pass brings what the
// catalog and the component tree need (names, versions, archs, provides),
// the full pass what the resolver needs (requirements, files with digests,
// conflicts, obsoletes). This file holds the base and the two sources of
// installed packages, which run rpm or dpkg-query and feed their output to
// the repository as package cache records.
#include <cstdio>
#include <ostream>
#include <string>

class Package;
class Repository;

class Source {
public:
    // Registers the source with the repository.
    explicit Source(Repository* repository);
    // Unregisters the source and drops its packages from the repository.
    virtual ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Fetches the package's file; local sources have nothing to fetch.
    virtual void downloadPackage(const Package* package) {}
    virtual bool isRemote() const { return false; }
    // "Package_source_" and the object's address.
    virtual std::ostream& print(std::ostream& os) const;

    // The brief pass, once.
    void getBrief();
    // The full pass, once, after the brief pass.
    void getFull();
    // Marks this source's packages 'z' and has the repository drop them.
    void removePackages();
    // Drops the packages and runs the brief pass again; the full pass is
    // then due again.
    void reload();

    bool isBriefLoaded() const { return briefLoaded; }
    bool isFullLoaded() const { return fullLoaded; }
    int getPriority() const { return priority; }

protected:
    virtual void doGetBrief() = 0;
    virtual void doGetFull() = 0;

    Repository* repository;
    bool briefLoaded;
    bool fullLoaded;
    int priority;
};

std::ostream& operator<<(std::ostream& os, const Source& source);

// Installed packages of an rpm-managed system.
class SourceSysRPM : public Source {
public:
    explicit SourceSysRPM(Repository* repository) : Source(repository) {}
    ~SourceSysRPM() override;

    // The installed version (no epoch, no release) of one package, or ""
    // when it is not installed, is installed twice or rpm fails.
    std::string getPkgVersionFromSystemDirectly(const std::string& name);

protected:
    void doGetBrief() override;
    void doGetFull() override;
};

// Installed packages of a dpkg-managed system. The full pass adds nothing:
// requirements and files of installed Debian packages are not read.
class SourceSysDeb : public Source {
public:
    explicit SourceSysDeb(Repository* repository) : Source(repository) {}
    ~SourceSysDeb() override;

    // The installed version ([E:]upstream, without the Debian revision) of
    // one package, or "" when it is not installed or dpkg-query fails.
    std::string getPkgVersionFromSystemDirectly(const std::string& name);

    // The dpkg-query command whose output filterListing reads.
    static const char* listCommand();
    // A package counts as installed when the third word of its dpkg status
    // ("want flag state") says its files are in place and configured:
    // "installed", or configured with triggers still to run. The wanted
    // action does not matter: "hold ok installed" is installed.
    static bool isInstalledStatus(const std::string& status);
    // Turns dpkg-query's listing (blocks "s:STATUS", F, N, V, A, "P:, a, b",
    // "X:") into cache records of the installed packages: the status line
    // goes, the provides line becomes one P line per provide. Returns the
    // number of records written.
    static std::size_t filterListing(FILE* in, FILE* out);

protected:
    void doGetBrief() override;
    void doGetFull() override {}
};
