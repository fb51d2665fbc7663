#pragma once
// Shared pieces of the catalog tests: the log file with marks, the test
// system, catalogs written on the fly, a repository of installed packages
// read from a fixture dpkg database made of real dummy .deb files, and the
// outcome of a call as "class/rep/sys/supp: message".
#include "unit/log_capture.h"
#include "unit/test_files.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/base/Log.h"
#include "common/system/Opsys.h"
#include "common/packages/Package.h"
#include "common/packages/PackageSource.h"
#include "common/packages/Repository.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/download/FileFetcher.h"
#include "installer/catalog/SelfUpgrade.h"

namespace cattest {

const std::string kFixtures = CADRELLE_SOURCE_DIR "/tests/fixtures/catalog/";
const std::string kLogPath = "/tmp/catalog_test.log";

using testutil::slurp;

inline void spit(const std::string& path, const std::string& content) {
    const std::string dir = path.substr(0, path.rfind('/'));
    if (std::system(("mkdir -p " + shell_quote(dir)).c_str()) != 0) throw std::runtime_error("mkdir " + dir);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline int sh(const std::string& command) { return std::system(command.c_str()); }

struct LogEnvironment : testutil::LogEnvironment {
    LogEnvironment() : testutil::LogEnvironment(kLogPath) {}
};

// What the log file gained since the mark was made.
class LogMark {
public:
    LogMark() : start_(slurp(kLogPath).size()) {}
    std::string text() const { return slurp(kLogPath).substr(start_); }
    bool has(const std::string& piece) const { return text().find(piece) != std::string::npos; }
    std::size_t count(const std::string& piece) const {
        const std::string t = text();
        std::size_t n = 0;
        for (std::size_t p = t.find(piece); p != std::string::npos; p = t.find(piece, p + 1)) ++n;
        return n;
    }

private:
    std::size_t start_;
};

// The system the fixture builds are made for: Debian 12 on x86_64; its
// version is finer than the builds' "12" so that the exact-version rule of
// the best-build choice shows.
inline Opsys testOs() { return Opsys("Linux", "Debian", "12.5", "x86_64", ""); }

inline std::string classOf(const error& e) {
    return std::to_string(e.eclass) + "/" + std::to_string(e.rep) + "/" + std::to_string(e.sys) + "/" +
           std::to_string(e.supp);
}

// How a call ends: "ok", "c/r/s/p: message" for an error (message lines
// joined as error::message gives them, without the last line end),
// "NeedSelfUpgrade", or "other".
inline std::string outcome(const std::function<void()>& f) {
    try {
        f();
        return "ok";
    } catch (const error& e) {
        std::string m = e.message();
        if (!m.empty() && m.back() == '\n') m.pop_back();
        return classOf(e) + ": " + m;
    } catch (const SelfUpgrade::NeedSelfUpgrade&) {
        return "NeedSelfUpgrade";
    } catch (const tinybind::err& e) {
        return "tinybind " + std::to_string(e.code) + ": " + e.message;
    } catch (const std::exception& e) {
        return std::string("std: ") + e.what();
    } catch (...) {
        return "other";
    }
}

// A catalog read from a local directory.
inline std::unique_ptr<BuildManager> loadLocal(const std::string& dir, const std::string& file = std::string(),
                                               const CatalogSettings& settings = CatalogSettings()) {
    const FileFetcher fetcher(dir + "/" + file, "/tmp/catalog-target");
    return std::unique_ptr<BuildManager>(new BuildManager(&fetcher, file, settings));
}

// Writes a catalog directory from (relative path, content) pairs into a
// fresh directory and returns its path.
inline std::string writeCatalog(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
    sh("rm -rf " + shell_quote(dir));
    sh("mkdir -p " + shell_quote(dir));
    for (const auto& f : files) spit(dir + "/" + f.first, f.second);
    return dir;
}

// A product file with one release per (id, version, attributes, inner)
// entry, each release with a Debian 12 build unless inner says otherwise.
struct Rel {
    std::string id;
    std::string version;
    std::string attributes;  // extra attributes of the release element
    std::string inner = "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" "
                        "config=\"b.inf3\"/>";
};

inline std::string productFile(const std::string& keypackage, const std::vector<Rel>& releases) {
    std::string out = "<product id=\"p\"><keypackages><keypackage>" + keypackage + "</keypackage></keypackages>\n";
    for (const Rel& r : releases)
        out += "<release id=\"" + r.id + "\" name=\"" + r.id + "\" version=\"" + r.version +
               "\" upgrade_allowed_from=\"0.1\" " + r.attributes + ">" + r.inner + "</release>\n";
    return out + "</product>\n";
}

inline std::string indexOf(const std::vector<std::string>& entries) {
    std::string out = "<vendors><vendor><products>\n";
    for (const std::string& e : entries) out += e + "\n";
    return out + "</products></vendor></vendors>\n";
}

// Catalogs of several products written on the fly and read with the
// installed state of a repository: each product's key package is
// "<id>-core", so a package of that name makes the product installed at its
// version.
const std::string kDebianBuild =
    "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" config=\"b.inf3\"/>";
const std::string kCentOSBuild =
    "<build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\" config=\"c.inf3\"/>";

struct CatalogRelease {
    std::string id;
    std::string version;
    std::string build = kDebianBuild;
    std::string attributes = "";  // more attributes of the release element
    std::string name = "";        // empty: the id
};
struct CatalogProduct {
    std::string id;
    std::string name;
    std::vector<CatalogRelease> releases;
    std::string inner = "";  // more children of the product element
};

inline std::unique_ptr<BuildManager> loadProducts(const std::string& dir,
                                                  const std::vector<CatalogProduct>& products,
                                                  const Repository& repo) {
    std::vector<std::string> entries;
    std::vector<std::pair<std::string, std::string>> files;
    for (const CatalogProduct& p : products) {
        entries.push_back("<product id=\"" + p.id + "\" name=\"" + p.name + "\" reference=\"" + p.id + ".inf3\"/>");
        std::string xml = "<product id=\"" + p.id + "\"><keypackages><keypackage>" + p.id +
                          "-core</keypackage></keypackages>" + p.inner + "\n";
        for (const CatalogRelease& r : p.releases)
            xml += "<release id=\"" + r.id + "\" name=\"" + (r.name.empty() ? r.id : r.name) + "\" version=\"" +
                   r.version + "\" upgrade_allowed_from=\"0.1\" " + r.attributes + ">" + r.build + "</release>\n";
        files.emplace_back(p.id + ".inf3", xml + "</product>\n");
    }
    files.emplace_back("products.inf3", indexOf(entries));
    std::unique_ptr<BuildManager> bm = loadLocal(writeCatalog(dir, files));
    bm->calculateReleasesState(&repo, testOs());
    return bm;
}

// A dpkg database of its own with real dummy packages installed into it
// by dpkg itself; DPKG_ADMINDIR points the package tools of this process at
// it while the object lives.
class DpkgDatabase {
public:
    explicit DpkgDatabase(const std::string& dir) : dir_(dir) {
        sh("rm -rf " + shell_quote(dir_));
        sh("mkdir -p " + shell_quote(dir_ + "/admin/updates") + " " + shell_quote(dir_ + "/admin/info") + " " +
           shell_quote(dir_ + "/root") + " " + shell_quote(dir_ + "/debs"));
        spit(dir_ + "/admin/status", "");
        old_ = get_env("DPKG_ADMINDIR");
        set_env("DPKG_ADMINDIR", dir_ + "/admin");
    }
    ~DpkgDatabase() {
        if (old_.empty()) unset_env("DPKG_ADMINDIR");
        else set_env("DPKG_ADMINDIR", old_);
    }

    // Builds the package with dpkg-deb and installs it with dpkg.
    void install(const std::string& name, const std::string& version) {
        const std::string tree = dir_ + "/debs/" + name;
        spit(tree + "/DEBIAN/control", "Package: " + name + "\nVersion: " + version +
                                           "\nArchitecture: all\nMaintainer: Catalog Tests <tests@example.invalid>\n"
                                           "Description: dummy package of the catalog tests\n");
        const std::string deb = dir_ + "/debs/" + name + ".deb";
        if (sh("dpkg-deb --build " + shell_quote(tree) + " " + shell_quote(deb) + " >/dev/null 2>&1") != 0)
            throw std::runtime_error("dpkg-deb failed for " + name);
        if (sh("dpkg --admindir=" + shell_quote(dir_ + "/admin") + " --instdir=" + shell_quote(dir_ + "/root") +
               " --force-not-root --log=/dev/null -i " + shell_quote(deb) + " >/dev/null 2>&1") != 0)
            throw std::runtime_error("dpkg -i failed for " + name);
    }

private:
    std::string dir_;
    std::string old_;
};

// The run's repository with the installed packages of the fixture
// database. Packages outlive every repository by design; the test frees
// them when it is done with all of them.
class InstalledRepository {
public:
    InstalledRepository() : source_(new SourceSysDeb(&repository)) { repository.getBriefInfo(); }
    ~InstalledRepository() {
        Repository::pkglist_t packages = repository.getPackages();
        source_.reset();
        for (Package* p : packages) delete p;
    }
    Repository repository;

private:
    std::unique_ptr<SourceSysDeb> source_;
};

// A repository holding hand-made installed packages.
class HandRepository {
public:
    HandRepository() : repository(own_) {}
    // Adds to a repository that someone else holds (a run's), which must
    // outlive this object.
    explicit HandRepository(Repository& into) : repository(into) {}
    HandRepository(const HandRepository&) = delete;
    HandRepository& operator=(const HandRepository&) = delete;
    ~HandRepository() {
        for (Package* p : owned_) delete p;
    }
    void add(const std::string& name, const std::string& version) {
        Package* p = new DebPackage(name, version);
        p->setType(Package::T_SYSTEM);
        owned_.push_back(p);
        repository.addPackage(p, nullptr);
    }

private:
    Repository own_;

public:
    Repository& repository;

private:
    std::vector<Package*> owned_;
};

inline std::vector<std::string> releaseIds(const BuildManager& bm) {
    std::vector<std::string> ids;
    for (const auto& r : bm.releases()) ids.push_back(r->id);
    return ids;
}

}  // namespace cattest
