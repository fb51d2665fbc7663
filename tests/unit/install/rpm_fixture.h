#pragma once
// Real RPM packages for the installer tests: small packages built with
// rpmbuild from generated spec files, and a private root with its own
// database to install them into, queried with the rpm command. Nothing here
// touches the machine's own package database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/StringUtils.h"
#include "installer/install/RpmTransaction.h"
#include "unit/test_files.h"

namespace rpmtest {

// One package to build. Packages own no files; rpm's automatic
// requirements are off, so a package needs exactly what it lists.
struct Spec {
    Spec(const std::string& name, const std::string& version = "1.0", const std::string& arch = "noarch")
        : name(name), version(version), arch(arch) {}
    Spec& req(const std::string& t) { return tag("Requires", t); }
    Spec& prov(const std::string& t) { return tag("Provides", t); }
    Spec& obs(const std::string& t) { return tag("Obsoletes", t); }
    Spec& conf(const std::string& t) { return tag("Conflicts", t); }
    // A %pre scriptlet that fails, so rpm refuses to install the package.
    // Lua runs inside rpm: the private root needs no shell.
    Spec& failingPre() {
        preFails = true;
        return *this;
    }
    Spec& tag(const std::string& name, const std::string& value) {
        tags.push_back(name + ": " + value);
        return *this;
    }
    // name-version-1.arch, as rpm -q prints it.
    std::string nvra() const { return name + "-" + version + "-1." + arch; }

    std::string name, version, arch;
    std::vector<std::string> tags;
    bool preFails = false;
};

inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

class RpmWorld {
public:
    RpmWorld() {
        static int serial = 0;
        dir_ = "/tmp/rpm_world_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
        if (std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_ + "/root " + dir_ + "/specs " + dir_ + "/rpms")
                            .c_str()) != 0)
            ADD_FAILURE() << "cannot make " << dir_;
    }
    ~RpmWorld() { std::system(("rm -rf " + shell_quote(dir_)).c_str()); }

    // Builds the packages (one rpmbuild run per architecture) into rpmsDir().
    void build(const std::vector<Spec>& specs) {
        std::map<std::string, std::string> byArch;
        for (const Spec& s : specs) {
            const std::string path = dir_ + "/specs/" + s.name + "-" + s.version + "." + s.arch + ".spec";
            std::ostringstream os;
            os << "Name: " << s.name << "\nVersion: " << s.version << "\nRelease: 1\nSummary: test package\n"
               << "License: none\nAutoReqProv: no\n";
            if (s.arch == "noarch") os << "BuildArch: noarch\n";
            for (const std::string& t : s.tags) os << t << "\n";
            os << "%description\ntest package\n";
            if (s.preFails) os << "%pre -p <lua>\nerror(\"pre failed for " << s.name << "\")\n";
            os << "%files\n";
            testutil::spit(path, os.str());
            byArch[s.arch] += " " + shell_quote(path);
        }
        for (const auto& a : byArch) {
            std::string cmd = "rpmbuild -bb --quiet --define " + shell_quote("_topdir " + dir_ + "/top") +
                              " --define " + shell_quote("_rpmdir " + rpmsDir()) +
                              " --define '_build_id_links none'";
            if (a.first != "noarch") cmd += " --target " + a.first;
            cmd += a.second + " >" + dir_ + "/rpmbuild.log 2>&1";
            if (std::system(cmd.c_str()) != 0)
                ADD_FAILURE() << "rpmbuild failed:\n" << testutil::slurp(dir_ + "/rpmbuild.log");
        }
    }

    std::string rpmsDir() const { return dir_ + "/rpms"; }
    std::string root() const { return dir_ + "/root"; }
    std::string file(const Spec& s) const { return rpmsDir() + "/" + s.arch + "/" + s.nvra() + ".rpm"; }

    RpmTarget target() const {
        RpmTarget t;
        t.rootDir = root();
        t.dbPath = "/var/lib/rpm";
        return t;
    }
    std::string rpmArgs() const { return "--root " + shell_quote(root()) + " --dbpath /var/lib/rpm"; }

    // What the private database holds, sorted.
    std::vector<std::string> installed() const {
        std::vector<std::string> out;
        std::istringstream in(run("rpm " + rpmArgs() +
                                  " -qa --queryformat '%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}\\n' 2>/dev/null"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(line);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Installs files with the rpm command (fixture set-up).
    void rpmInstall(const std::vector<Spec>& specs) {
        std::string cmd = "rpm " + rpmArgs() + " -U --nodeps";
        for (const Spec& s : specs) cmd += " " + shell_quote(file(s));
        if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) ADD_FAILURE() << "cannot run " << cmd;
    }

private:
    std::string dir_;
};

}  // namespace rpmtest
