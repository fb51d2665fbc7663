// Reporter benchmarks.
//
// R1, the package listing: for each size n the program makes a repository of
// 10n installed packages and a resolved list of n packages (a third of them
// upgrades of installed ones, one in ten obsoleting an installed package,
// one in twenty a remover of an installed package, the rest new), builds the
// repository's caches once, then times the listing's text form
// (PackagesReporter::put: entries, sort, numbered lines). Rounds repeat for
// at least --min-time seconds; the best of --repeat runs per round, in wall
// and CPU time, is one JSON line per size, then an "R1-growth" line with the
// least-squares slope of log(time) over log(n). Goal: at most 1.15 (CPU).
//
// R2, the action-time report: a report file with --records earlier actions
// (10,000 by default) and one more action recorded with TimeReport::report
// (read, append, write through a temporary file and a rename). Beside it,
// the same file read and written once by xmllint (--output), the named tool
// of the comparison. Goal: the report under 0.5 s; the ratio to xmllint is
// shown.
//
//   reporters_bench [--sizes 625,1250,2500,5000] [--repeat 5] [--min-time 0.2] [--records 10000]
//   reporters_bench --smoke
//
// --smoke runs two small sizes and 100 records once and checks the counts
// (status 1 when they are wrong); it judges no time. Status 2 for a usage
// problem.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "bench/measure.h"
#include "common/base/Log.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/system/Opsys.h"
#include "installer/catalog/BuildManager.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/download/FileFetcher.h"
#include "installer/driver/PackagesReporter.h"
#include "installer/driver/TimeReport.h"

namespace {

using bench::cpuSeconds;
using bench::growth_exponent;
using bench::parseSizes;
using bench::seconds;

int usage() {
    std::cerr << "usage: reporters_bench [--sizes N,N,...] [--repeat N] [--min-time SECONDS] [--records N] | --smoke\n";
    return 2;
}

// ---------------------------------------------------------------- R1

struct PackageSet {
    Repository repository;
    cpkgs_t list;
    std::vector<std::unique_ptr<Package>> owned;
    int removers = 0;
    int obsoleting = 0;

    Package* make(const std::string& name, const std::string& version, Package::type_t type) {
        owned.emplace_back(new RPMPackage(name, version));
        Package* p = owned.back().get();
        p->setType(type);
        p->setArchRaw("x86_64");
        p->setSize(1000);
        p->addProvide(name + " = " + version);
        repository.addPackage(p, nullptr);
        return p;
    }

    explicit PackageSet(int n) {
        const int installed = 10 * n;
        // Names in a scattered order, so the sort has work to do.
        auto name = [](const char* prefix, int i) { return prefix + std::to_string((i * 7919) % 1000003); };
        for (int i = 0; i < installed; ++i) make(name("inst-", i), "1.0", Package::T_SYSTEM);
        for (int i = 0; i < n; ++i) {
            if (i % 3 == 0) {
                list.push_back(make(name("inst-", i), "2.0", Package::T_BUILD));  // upgrade
            } else if (i % 20 == 1) {
                list.push_back(repository.addRemoverFor(name("inst-", installed - 1 - i)));
                ++removers;
            } else {
                Package* p = make(name("new-", i), "1.0", i % 2 ? Package::T_BUILD : Package::T_UPDATE);
                if (i % 10 == 2) {
                    p->addObsolete(name("inst-", installed / 2 + i));
                    ++obsoleting;
                }
                list.push_back(p);
            }
        }
    }
};

struct R1Point {
    double wall = 0, cpu = 0;
    long rounds = 0;
    std::size_t lines = 0;
};

R1Point measureListing(int n, int repeat, double minTime, int& failures) {
    PackageSet set(n);
    const PackagesReporter reporter(&set.list, &set.repository, false);
    std::size_t lines = 0;
    {
        // Builds the repository's caches; not part of the listing.
        std::ostringstream warm;
        reporter.put(warm);
        const std::string text = warm.str();
        lines = std::count(text.begin(), text.end(), '\n');
    }
    // A line per list entry, and one per package an entry obsoletes.
    const std::size_t expected = set.list.size() + set.obsoleting;
    if (lines != expected) {
        std::cerr << "reporters_bench: " << n << " packages: " << lines << " lines, expected " << expected << "\n";
        ++failures;
    }
    R1Point point;
    point.lines = lines;
    for (int r = 0; r < repeat; ++r) {
        long count = 0;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        do {
            std::ostringstream out;
            reporter.put(out);
            ++count;
        } while (seconds(std::chrono::steady_clock::now() - start) < minTime);
        const double perRound = seconds(std::chrono::steady_clock::now() - start) / count;
        const double cpuPerRound = (cpuSeconds() - cpuStart) / count;
        if (r == 0 || perRound < point.wall) point.wall = perRound;
        if (r == 0 || cpuPerRound < point.cpu) point.cpu = cpuPerRound;
        point.rounds += count;
    }
    std::cout << "{\"scenario\":\"R1\",\"resolved\":" << n << ",\"installed\":" << 10 * n
              << ",\"removers\":" << set.removers << ",\"obsoleting\":" << set.obsoleting << ",\"lines\":" << lines << ",\"rounds\":" << point.rounds
              << ",\"wall_s\":" << point.wall << ",\"cpu_s\":" << point.cpu << "}" << std::endl;
    return point;
}

// ---------------------------------------------------------------- R2

void spit(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

int countActions(const std::string& path) {
    TiXmlDocument doc;
    if (!doc.LoadFile(path.c_str()) || !doc.RootElement()) return -1;
    int n = 0;
    for (const TiXmlElement* a = doc.RootElement()->FirstChildElement("action"); a; a = a->NextSiblingElement("action"))
        ++n;
    return n;
}

int measureTimeReport(int records, int& failures) {
    const std::string dir = "/tmp/reporters-bench";
    if (std::system(("rm -rf " + dir + " && mkdir -p " + dir + "/catalog " + dir + "/log").c_str()) != 0) return 1;
    // A catalog with the panel installed at 1.0 and 2.0 selected.
    spit(dir + "/catalog/products.inf3",
         "<vendors><vendor><products><product id=\"orvik\" name=\"Orvik\" reference=\"orvik.inf3\"/>"
         "</products></vendor></vendors>\n");
    const std::string build =
        "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" config=\"b.inf3\"/>";
    spit(dir + "/catalog/orvik.inf3",
         "<product id=\"p\"><keypackages><keypackage>orvik-core</keypackage></keypackages>"
         "<release id=\"orvik-1\" name=\"orvik-1\" version=\"1.0\" upgrade_allowed_from=\"0.1\">" + build +
             "</release><release id=\"orvik-2\" name=\"orvik-2\" version=\"2.0\" upgrade_allowed_from=\"0.1\">" +
             build + "</release></product>\n");
    const FileFetcher fetcher(dir + "/catalog/", dir + "/target");
    BuildManager catalog(&fetcher, "");
    Repository repository;
    RPMPackage core("orvik-core", "1.0");
    core.setType(Package::T_SYSTEM);
    repository.addPackage(&core, nullptr);
    catalog.calculateReleasesState(&repository, Opsys("Linux", "Debian", "12.5", "x86_64", ""));
    catalog.selectRelease("orvik", "orvik-2");

    ComponentManager cm;
    auto b = std::make_shared<Build>(catalog.findRelease("orvik-2"), "Linux", "Debian", "12", "x86_64", "", "",
                                     "b.inf3", "");
    for (int i = 0; i < 20; ++i) {
        auto c = std::make_shared<CdComponent>(b, "component-" + std::to_string(i), "bench", "",
                                               Component::keypackages_list_t());
        c->setInstallMode(i % 2 ? CdComponent::MODE_INSTALL : CdComponent::MODE_UPGRADE);
        c->setRequestMode(REQ_INSTALL);
        c->setInstalledVersion("1.0-1");
        c->setAvailableVersion("2.0-1");
        cm.addNode(c);
    }

    // The earlier records, as the report writes them.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<reports>\n";
    for (int i = 0; i < records; ++i) {
        text += "    <action version=\"1.0.0\" timestamp=\"20260101T000000\" duration=\"" + std::to_string(i % 900) +
                "\" status=\"success\">\n        <release version=\"orvik-1\" new_version=\"orvik-2\" "
                "mode=\"upgrade\" />\n        <components>\n";
        for (int k = 0; k < 5; ++k)
            text += "            <component name=\"orvik/component-" + std::to_string(k) +
                    "\" mode=\"U\" from=\"1.0-1\" to=\"2.0-1\" />\n";
        text += "        </components>\n    </action>\n";
    }
    text += "</reports>\n";
    const std::string file = dir + "/log/cd_action_time.xml";
    spit(file, text);

    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    TimeReport(dir + "/log").report(&catalog, &cm, true);
    const double wall = seconds(std::chrono::steady_clock::now() - start);
    const double cpu = cpuSeconds() - cpuStart;

    const auto toolStart = std::chrono::steady_clock::now();
    const int toolStatus =
        std::system(("xmllint --output " + dir + "/copy.xml " + file + " >/dev/null 2>&1").c_str());
    const double toolWall = seconds(std::chrono::steady_clock::now() - toolStart);

    const int written = countActions(file);
    if (written != records + 1) {
        std::cerr << "reporters_bench: the report holds " << written << " actions, expected " << records + 1 << "\n";
        ++failures;
    }
    std::cout << "{\"scenario\":\"R2\",\"records\":" << records << ",\"file_bytes\":" << text.size()
              << ",\"wall_s\":" << wall << ",\"cpu_s\":" << cpu << ",\"xmllint_wall_s\":"
              << (toolStatus == 0 ? toolWall : NAN) << ",\"ratio_to_xmllint\":" << (toolStatus == 0 ? wall / toolWall : NAN)
              << ",\"goal_s\":0.5,\"met\":" << (wall < 0.5 ? "true" : "false") << "}" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {625, 1250, 2500, 5000};
    int repeat = 5;
    double minTime = 0.2;
    int records = 10000;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") smoke = true;
        else if (i + 1 < argc && arg == "--sizes") sizes = parseSizes(argv[++i]);
        else if (i + 1 < argc && arg == "--repeat") repeat = std::max(1, std::atoi(argv[++i]));
        else if (i + 1 < argc && arg == "--min-time") minTime = std::atof(argv[++i]);
        else if (i + 1 < argc && arg == "--records") records = std::max(0, std::atoi(argv[++i]));
        else return usage();
    }
    if (smoke) {
        sizes = {60, 120};
        repeat = 1;
        minTime = 0;
        records = 100;
    }
    if (sizes.empty()) return usage();
    Log::console_threshold = -1;

    int failures = 0;
    std::vector<double> xs, ys, ysCpu;
    std::ostringstream points;
    for (int n : sizes) {
        const R1Point p = measureListing(n, repeat, minTime, failures);
        xs.push_back(n);
        ys.push_back(p.wall);
        ysCpu.push_back(p.cpu);
        points << (points.tellp() > 0 ? "," : "") << "[" << n << "," << p.wall << "," << p.cpu << "]";
    }
    const double exponent = growth_exponent(xs, ys);
    const double exponentCpu = growth_exponent(xs, ysCpu);
    std::cout << "{\"scenario\":\"R1-growth\",\"points\":[" << points.str() << "],\"growth_exponent_wall\":" << exponent
              << ",\"growth_exponent_cpu\":" << exponentCpu << ",\"goal\":1.15,\"met\":"
              << (exponentCpu <= 1.15 ? "true" : "false") << "}" << std::endl;
    if (measureTimeReport(records, failures) != 0) ++failures;
    return failures ? 1 : 0;
}
