// The group search of the RPM back end on synthetic lists: n packages to
// install over a set of installed ones, in one shape (a long chain,
// independent leaves, cycles of 2 or of 10), cut into install groups and
// recorded group by group exactly as the installer does, without the
// transactions (install_groups_bench.sh times rpm on the same package
// files). Each measurement runs in a child process of its own, so its peak
// RSS is its own, and prints one JSON line.
//
//   install_groups_bench [--installed N] [--sizes 50,200,500]
//                        [--shapes chain,leaves,cycle2,cycle10] [--records DIR] [--plain]
//
// Each scenario runs the installer's search, which keeps earlier steps'
// resolutions ("search": "kept"); --plain adds the search that resolves
// every step anew ("plain"), for comparison.
// --records DIR also writes each scenario's package cache records there
// (DIR/<shape>-<n>.list: one "name requires..." line per package), for the
// script that builds the same packages with rpmbuild.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/Log.h"
#include "common/packages/Repository.h"
#include "installer/install/InstallGroups.h"

namespace {

struct Spec {
    std::string name;
    std::vector<std::string> requires;
};

// The packages to install: every one also needs two installed packages, so
// that the resolver walks into the installed set as a real list does.
std::vector<Spec> shape(const std::string& kind, int n, int installed) {
    std::vector<Spec> out(n);
    const int cycle = kind == "cycle2" ? 2 : kind == "cycle10" ? 10 : 0;
    for (int i = 0; i < n; ++i) {
        Spec& s = out[i];
        s.name = "pkg" + std::to_string(i);
        s.requires = {"base" + std::to_string((i * 7) % installed), "base" + std::to_string((i * 13 + 5) % installed)};
        if (kind == "chain" && i + 1 < n) s.requires.push_back("pkg" + std::to_string(i + 1));
        if (cycle) {
            const int first = i - i % cycle;
            const int next = first + (i - first + 1) % cycle;
            if (next < n && next != i) s.requires.push_back("pkg" + std::to_string(next));
        }
    }
    return out;
}

std::string record(const std::string& name, const std::vector<std::string>& requires) {
    std::ostringstream os;
    os << "F:" << name << "-1.0-1.noarch.rpm\nN:" << name << "\nV:1.0\nL:1\nA:noarch\n";
    for (const std::string& r : requires) os << "R:" << r << "\n";
    os << "P:" << name << " = 1.0-1\nX:\n\n";
    return os.str();
}

void load(Repository& repository, const std::string& text, Package::type_t type) {
    FILE* f = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    repository.addFromCache(f, type, Repository::DUPS_ADD, nullptr);
    std::fclose(f);
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void measure(const std::string& kind, int n, int installed, bool reuse) {
    Repository repository;
    {
        std::string text;
        for (int i = 0; i < installed; ++i) text += record("base" + std::to_string(i), {});
        load(repository, text, Package::T_SYSTEM);
        text.clear();
        for (const Spec& s : shape(kind, n, installed)) text += record(s.name, s.requires);
        load(repository, text, Package::T_BUILD);
    }
    repository.resolve();
    cpkgs_t list;
    for (const Package* p : repository.getPackages())
        if (p->getType() == Package::T_BUILD) list.push_back(p);

    install_groups::ResolverSettings settings;
    settings.osArch = "x86_64";
    std::size_t groups = 0, largest = 0;
    const auto start = std::chrono::steady_clock::now();
    Repository tiny;
    install_groups::buildTinyRepository(tiny, list, repository);
    install_groups::GroupSearch search(tiny, list, settings, reuse);
    while (install_groups::hasNotSystemInstalled(list)) {
        cpkgs_t group;
        search.prepareInstallStep(group);
        install_groups::updateSystemRepository(repository, group);
        ++groups;
        if (group.size() > largest) largest = group.size();
    }
    const double wall = seconds(start);
    struct rusage ru;
    ::getrusage(RUSAGE_SELF, &ru);
    const install_groups::SearchStats& stats = search.stats();
    std::printf("{\"bench\": \"install_groups\", \"search\": \"%s\", \"shape\": \"%s\", \"packages\": %d, "
                "\"installed\": %d, \"groups\": %zu, \"largest_group\": %zu, \"resolvers\": %llu, "
                "\"attempts\": %llu, \"reused\": %llu, \"wall_s\": %.4f, \"peak_rss_kb\": %ld}\n",
                reuse ? "kept" : "plain", kind.c_str(), n, installed, groups, largest, stats.resolvers,
                stats.attempts, stats.reused, wall, ru.ru_maxrss);
    std::fflush(stdout);
}

void writeRecords(const std::string& dir, const std::string& kind, int n, int installed) {
    std::ofstream out(dir + "/" + kind + "-" + std::to_string(n) + ".list");
    for (const Spec& s : shape(kind, n, installed)) {
        out << s.name;
        for (const std::string& r : s.requires) out << " " << r;
        out << "\n";
    }
}

std::vector<std::string> splitComma(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int installed = 3000;
    std::vector<std::string> sizes{"50", "200", "500"}, shapes{"chain", "leaves", "cycle2", "cycle10"};
    std::string records;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--plain") {
            plain = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", argv[i]);
            return 2;
        }
        const std::string opt = argv[i], value = argv[++i];
        if (opt == "--installed") {
            installed = std::atoi(value.c_str());
        } else if (opt == "--sizes") {
            sizes = splitComma(value);
        } else if (opt == "--shapes") {
            shapes = splitComma(value);
        } else if (opt == "--records") {
            records = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    Log::console_threshold = -1;
    Log::file_threshold = -1;
    for (const std::string& kind : shapes) {
        for (const std::string& size : sizes) {
            const int n = std::atoi(size.c_str());
            if (!records.empty()) writeRecords(records, kind, n, installed);
            for (bool reuse : {true, false}) {
                if (!reuse && !plain) continue;
                std::fflush(stdout);
                const pid_t pid = ::fork();
                if (pid == 0) {
                    measure(kind, n, installed, reuse);
                    std::_Exit(0);
                }
                int status = 0;
                ::waitpid(pid, &status, 0);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    std::fprintf(stderr, "%s %d failed\n", kind.c_str(), n);
                    return 1;
                }
            }
        }
    }
    return 0;
}
