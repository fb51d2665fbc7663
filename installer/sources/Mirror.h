#pragma once
// Copies chosen builds of a remote update source into a local directory
// that can then serve as an update source of the same layout. A walk over
// the catalog (BuildManager::accept) chooses the builds named by the mirror
// requests and the addon builds that fit them; doMirror then fetches, for
// each chosen build once, its build file, its patch lists with their files,
// the packages and headers files of its repositories, and the package
// manager's index files (yum's repodata; for APT the suite's Release,
// InRelease and Release.gpg, the package indexes the Release lists for the
// build's component and architectures, and the packages they name), so that
// APT accepts the signed copy as it accepts the original.
//
// Files land at the same relative path under the target directory as on the
// source (the fetcher keeps the layout); every path taken from the fetched
// data goes through the fetcher, which refuses paths that would leave the
// source directory. Used once by one thread.
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "installer/catalog/BuildManager.h"
#include "installer/catalog/CatalogSettings.h"
#include "installer/download/FileFetcher.h"

class Build;
class BuildInfFile;
class Package;
class Release;

class Mirror : public BuildManager::Visitor {
public:
    // (release id, build file name): the build file name is the part of a
    // build's config path after its last "/".
    typedef std::pair<std::string, std::string> request_t;
    typedef std::list<request_t> requests_t;

    // The build files are read with the settings given.
    Mirror(const FileFetcher& fetcher, requests_t requests, const CatalogSettings& settings = CatalogSettings());
    ~Mirror() override;

    void visitRelease(const std::shared_ptr<Release>& release) override;
    // Reports the requests of the release that no build matched.
    void leaveRelease(const std::shared_ptr<Release>& release) override;
    void visitAddon(Addon* addon) override;
    void visitBuild(Build* build) override;

    // Mirrors every chosen build once; call after the walk.
    void doMirror();

    // The builds the walk chose (releases' builds, then addon builds).
    std::vector<const Build*> chosenBuilds() const;

private:
    void checkReleasesFound();
    void mirrorPatchList(const std::string& path);

    FileFetcher fetcher_;
    const CatalogSettings settings_;
    requests_t pending_;
    std::shared_ptr<Release> current_;
    std::map<std::shared_ptr<Release>, std::vector<Build*>, std::owner_less<std::shared_ptr<Release>>> releases_;
    std::set<Build*> addonBuilds_;
    bool releasesChecked_;
};

// The working record of one build file's mirroring: the fetched and parsed
// build file and a fetcher offset into its directory.
class BuildMirror {
public:
    // Fetches the build file at path (relative to the fetcher, which points
    // at the top of the source) and reads it. chain: the build files being
    // mirrored around this one, for the include check; shared by the records
    // of one build. productDir: the directory of the product or addon file
    // that names the build (Build::base_dir), below which APT finds the
    // build's repository. The build files are read with the settings given.
    BuildMirror(const FileFetcher& fetcher, const std::string& path, std::vector<std::string>* chain,
                const std::string& productDir, const CatalogSettings& settings = CatalogSettings());
    ~BuildMirror();
    BuildMirror(const BuildMirror&) = delete;
    BuildMirror& operator=(const BuildMirror&) = delete;

    // Fetches the build's packages, headers files and index files; included
    // build files are mirrored on the way, depth first.
    void mirrorContents();

private:
    // A build file that another one includes: fetched relative to the
    // including file's directory, its repository below the same product
    // directory.
    BuildMirror(const BuildMirror& including, const std::string& path);
    void read(const std::string& path);

    void mirrorAptIndex();
    void mirrorAptRepository(const std::vector<std::string>& source);
    static void mirrorPackages(FileFetcher& fetcher, const std::vector<Package*>& packages);
    void mirrorRepodata(const std::string& dir);

    FileFetcher fetcher_;
    FileFetcher root_;  // at the top of the source, whatever fetcher_ is offset by
    std::unique_ptr<BuildInfFile> inf_;
    std::string directory_;
    std::string path_;  // the build file, relative to the source root
    std::string productDir_;
    std::vector<std::string>* chain_;
    CatalogSettings settings_;
};
