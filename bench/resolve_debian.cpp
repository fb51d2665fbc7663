// Resolves packages of this machine's Debian index into its installed set
// with the installer's resolver and prints the package list.
//
// The index and the installed packages come as package cache records made
// by bench/convert_debian_index.py (index.<variant>.cache and
// installed.<variant>.cache in one directory). Without --dir the tool runs
// the converter into a temporary directory first. Without an index (no APT
// lists on this machine) it says so and ends with status 0.
//
//   resolve_debian [--dir DIR] [--variant first|choice] [--arch ARCH]
//                  [--log FILE] [--debug] [--quiet] [--literal-trials] [--image-dir DIR] PACKAGE...
//
// --image-dir keeps package images of the record files there (see
// common/packages/PkgImage.h).
// --literal-trials resolves with the resolver's literal trials (each on a
// full copy of the repository, no outcome reused): the list must be the
// same, only slower.
//
// The default package is apache2. Status 1 when the resolution fails (the
// dependency report is printed), 2 for a usage or input problem.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/base/Log.h"
#include "common/resolver/PkgManager.h"
#include "common/packages/Repository.h"
#include "common/base/error.h"
#include "records.h"

#ifndef CADRELLE_SOURCE_DIR
#define CADRELLE_SOURCE_DIR "."
#endif

namespace {

typedef std::chrono::steady_clock clock_type;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// Runs the converter (an argument vector, no shell) into dir.
bool convert(const std::string& dir) {
    const std::string script = std::string(CADRELLE_SOURCE_DIR) + "/bench/convert_debian_index.py";
    if (!readable(script)) {
        std::cerr << "resolve_debian: no converter at " << script << "\n";
        return false;
    }
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const char* argv[] = {"python3", script.c_str(), "--out", dir.c_str(), nullptr};
        ::execvp("python3", const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void usage() {
    std::cerr << "usage: resolve_debian [--dir DIR] [--variant first|choice] [--arch ARCH] [--log FILE] [--debug]\n"
                 "                      [--quiet] [--literal-trials] [--image-dir DIR] [PACKAGE...]\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir, variant = "first", arch = "amd64", logPath = "/tmp/resolve_debian.log";
    bool debug = false, quiet = false;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--dir")
            ok = value(dir);
        else if (a == "--variant")
            ok = value(variant);
        else if (a == "--arch")
            ok = value(arch);
        else if (a == "--log")
            ok = value(logPath);
        else if (a == "--image-dir")
            ok = value(bench::image_dir());
        else if (a == "--debug")
            debug = true;
        else if (a == "--quiet")
            quiet = true;
        else if (a == "--literal-trials")
            PkgManager::setTrialMode(PkgManager::TRIALS_LITERAL);
        else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (!a.empty() && a[0] == '-')
            ok = false;
        else
            wanted.push_back(a);
        if (!ok || (variant != "first" && variant != "choice")) {
            usage();
            return 2;
        }
    }
    if (wanted.empty()) wanted.push_back("apache2");

    Log::console_threshold = 0;
    Log::file_threshold = debug ? 3 : 2;
    Log::open_file(logPath, true);

    if (dir.empty()) {
        char tmpl[] = "/tmp/resolve_debian_XXXXXX";
        if (!::mkdtemp(tmpl)) {
            std::cerr << "resolve_debian: cannot make a temporary directory\n";
            return 2;
        }
        dir = tmpl;
        const auto start = clock_type::now();
        if (!convert(dir)) {
            std::cout << "resolve_debian: the Debian index could not be converted: skipped\n";
            return 0;
        }
        std::cout << "converted the Debian index in " << seconds_since(start) << " s into " << dir << "\n";
    }
    const std::string index = dir + "/index." + variant + ".cache";
    const std::string installed = dir + "/installed." + variant + ".cache";
    if (!readable(index)) {
        std::cout << "resolve_debian: no Debian index (" << index << "): skipped\n";
        return 0;
    }

    try {
        Repository repo;
        auto start = clock_type::now();
        const std::size_t nInstalled = readable(installed) ? bench::read_records(repo, installed, Package::T_SYSTEM) : 0;
        const std::size_t nIndex = bench::read_records(repo, index, Package::T_UPDATE);
        std::cout << "read " << nInstalled << " installed and " << nIndex << " index packages in "
                  << seconds_since(start) << " s\n";
        start = clock_type::now();
        repo.resolve();
        std::cout << "linked requirements in " << seconds_since(start) << " s ("
                  << repo.getUnresolved().size() << " packages with an unresolved requirement)\n";
        // The other caches apart too: built lazily, they would count as the
        // resolver's time.
        start = clock_type::now();
        bench::build_caches(repo);
        std::cout << "built the obsolete and conflict caches in " << seconds_since(start) << " s\n";

        cpkgs_t list;
        for (const std::string& name : wanted) {
            const Package* p = bench::from_index(repo, name);
            if (!p) {
                std::cerr << "resolve_debian: " << name << " is not in the index\n";
                return 2;
            }
            list.push_back(p);
        }
        PkgManager pm(&repo, &list, false);
        pm.os_arch = arch;
        start = clock_type::now();
        try {
            pm.blackUnresolvedPackages();
            pm.findNecessaryPackages(false);
        } catch (error& e) {
            std::cout << "resolution failed after " << seconds_since(start) << " s:\n" << e.message();
            if (!pm.getReports().empty()) std::cout << pm.getReport();
            std::cout << "blacklisted: " << pm.getBlackList().size() << " packages; log: " << logPath << "\n";
            return 1;
        }
        const double took = seconds_since(start);
        PkgManager::PackageCounts counts;
        pm.countPackages(counts);
        // Counted as the benchmark's plans count them: a package installed in
        // the very version listed is no upgrade.
        std::size_t install = 0, upgrade = 0, remove = 0, unchanged = 0;
        for (const Package* p : list) {
            std::string name;
            const std::string action = bench::plan_action(repo, p, &name);
            ++(action == "install" ? install : action == "upgrade" ? upgrade : action == "remove" ? remove : unchanged);
            if (!quiet) std::cout << " (" << p->getTypeLetter() << ") " << p << "\n";
        }
        std::cout << "resolved " << wanted.size() << " package(s) in " << took << " s: " << list.size()
                  << " packages (" << install << " to install, " << upgrade << " to upgrade, " << remove
                  << " to remove, " << unchanged << " installed), " << pm.getBlackList().size()
                  << " blacklisted, download " << counts.total.sizeBytes / 1024 << " KB\n";
    } catch (error& e) {
        std::cerr << "resolve_debian: " << e.message();
        return 2;
    }
    return 0;
}
