#pragma once
// Scenario fixtures of the resolver tests: small repositories written as
// package cache records into files and read back by the repository, the
// way the system's listings and cache files reach it.
#include "unit/log_capture.h"
#include "unit/test_files.h"
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/Log.h"
#include "common/packages/PackageSource.h"
#include "common/resolver/PkgManager.h"
#include "common/packages/Repository.h"
#include "common/base/error.h"

namespace restest {

using testutil::slurp;

// The resolver tests' log file.
class LogCapture : public testutil::LogCapture {
public:
    LogCapture() : testutil::LogCapture("/tmp/resolver_test.log") {}
};

// One package record: name, [E:]V[-R], arch; requires, provides (the self
// provide "name = version" is added like rpm listings have it), conflicts,
// obsoletes, plain file provides and the file size.
struct Rec {
    Rec(const std::string& name, const std::string& version, const std::string& arch = "x86_64")
        : name(name), version(version), arch(arch) {}
    Rec& req(const std::string& t) { return line("R:" + t); }
    Rec& prov(const std::string& t) { return line("P:" + t); }
    Rec& conf(const std::string& t) { return line("C:" + t); }
    Rec& obs(const std::string& t) { return line("O:" + t); }
    // A regular file with its digest.
    Rec& file(const std::string& path, const std::string& md5) {
        return line("P:" + path + "\nm:33188\n5:" + md5);
    }
    Rec& size(long n) {
        bytes = n;
        return *this;
    }
    Rec& line(const std::string& l) {
        lines.push_back(l);
        return *this;
    }
    std::string text() const {
        std::string epoch, v = version, rel;
        std::size_t colon = v.find(':');
        if (colon != std::string::npos) {
            epoch = v.substr(0, colon);
            v = v.substr(colon + 1);
        }
        std::size_t dash = v.rfind('-');
        if (dash != std::string::npos) {
            rel = v.substr(dash + 1);
            v = v.substr(0, dash);
        }
        std::ostringstream os;
        os << "F:" << name << "-" << v << (rel.empty() ? "" : "-" + rel) << "." << arch << ".rpm\n"
           << "N:" << name << "\n";
        if (!epoch.empty()) os << "E:" << epoch << "\n";
        os << "V:" << v << "\n";
        if (!rel.empty()) os << "L:" << rel << "\n";
        os << "A:" << arch << "\n";
        if (bytes >= 0) os << "s:" << bytes << "\n";
        for (const std::string& l : lines) os << l << "\n";
        os << "P:" << name << " = " << version << "\n";
        os << "X:\n";
        return os.str();
    }

    std::string name, version, arch;
    std::vector<std::string> lines;
    long bytes = -1;
};

// A package source that only says whether it is remote.
class TestSource : public Source {
public:
    TestSource(Repository* repository, bool remote) : Source(repository), remote_(remote) {}
    bool isRemote() const override { return remote_; }

protected:
    void doGetBrief() override {}
    void doGetFull() override {}

private:
    bool remote_;
};

// A repository filled from record files. Packages are looked up by their
// printed form ("foo-1.0-1.x86_64") and kind letter.
class Scenario {
public:
    Scenario() {
        static int serial = 0;
        dir_ = "/tmp/resolver_fixture_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
        std::string cmd = "mkdir -p " + dir_;
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot make " << dir_;
    }
    ~Scenario() {
        sources_.clear();  // before the repository they belong to
    }

    Scenario& add(Package::type_t type, std::initializer_list<Rec> recs, const Source* source = nullptr) {
        std::string path = dir_ + "/" + std::to_string(++files_) + "." + static_cast<char>(type) + ".cache";
        {
            std::ofstream out(path);
            for (const Rec& r : recs) out << r.text() << "\n";
        }
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) {
            ADD_FAILURE() << "cannot read " << path;
            return *this;
        }
        repo.addFromCache(f, type, Repository::DUPS_ADD, source);
        std::fclose(f);
        return *this;
    }
    Scenario& installed(std::initializer_list<Rec> recs) { return add(Package::T_SYSTEM, recs); }
    Scenario& update(std::initializer_list<Rec> recs, const Source* s = nullptr) { return add(Package::T_UPDATE, recs, s); }
    Scenario& build(std::initializer_list<Rec> recs, const Source* s = nullptr) { return add(Package::T_BUILD, recs, s); }
    const Source* source(bool remote) {
        sources_.emplace_back(new TestSource(&repo, remote));
        return sources_.back().get();
    }

    // Links the requirements to their providers (the callers do this first).
    Scenario& link() {
        repo.resolve();
        return *this;
    }

    const Package* pkg(const std::string& printed, char kind = 0) {
        const Package* found = nullptr;
        for (const Package* p : repo.getPackages()) {
            std::ostringstream os;
            os << p;
            if (os.str() != printed || (kind && p->getTypeLetter() != kind)) continue;
            if (found) ADD_FAILURE() << printed << " is ambiguous";
            found = p;
        }
        if (!found) ADD_FAILURE() << printed << " not in the scenario";
        return found;
    }
    // Every record with that printed form, in listing order.
    cpkgs_t all(const std::string& printed) {
        cpkgs_t out;
        for (const Package* p : repo.getPackages()) {
            std::ostringstream os;
            os << p;
            if (os.str() == printed) out.push_back(p);
        }
        return out;
    }
    // The requirement of the package whose printed form is the text.
    DependencyPtr require(const Package* p, const std::string& text) {
        for (const DependencyPtr& d : p->getRequires())
            if (d->toString() == text) return d;
        ADD_FAILURE() << "no requirement '" << text << "' in " << p;
        return DependencyPtr();
    }

    Repository repo;

private:
    std::string dir_;
    int files_ = 0;
    std::vector<std::unique_ptr<TestSource>> sources_;
};

inline std::vector<std::string> printed(const cpkgs_t& list) {
    std::vector<std::string> out;
    for (const Package* p : list) {
        std::ostringstream os;
        os << p;
        out.push_back(os.str());
    }
    return out;
}

inline std::vector<std::string> black_names(const PkgManager& pm) {
    std::vector<std::string> out;
    for (const auto& e : pm.getBlackList()) {
        std::ostringstream os;
        os << e.first;
        out.push_back(os.str());
    }
    return out;
}

inline std::vector<std::string> reports(const PkgManager& pm) {
    return std::vector<std::string>(pm.getReports().begin(), pm.getReports().end());
}

// The message of the `error` the call raises ("" when none), its class in
// *eclass.
template <class F>
std::string error_of(F call, int* eclass = nullptr) {
    try {
        call();
    } catch (error& e) {
        if (eclass) *eclass = e.eclass;
        return e.message();
    }
    return "";
}

// The resolver tests name every element of a list; the printed forms
// compare against a `names` literal.
typedef std::vector<std::string> names;

}  // namespace restest

using restest::LogCapture;
using restest::Rec;
using restest::Scenario;
using restest::black_names;
using restest::error_of;
using restest::names;
using restest::printed;
