// The APT back end's reading of apt-get's simulated plan.
//
//   apt_plan_bench parse LINES WORK_DIR
//       reads a synthetic plan of LINES lines (installs with their Conf
//       lines, upgrades, removals, name:arch lines) through the back end's
//       plan reader and completes an empty list with it; one JSON line.
//       Goal: 50,000 lines in under 0.1 s.
//   apt_plan_bench simulate ROUNDS WORK_DIR
//       in a private APT world whose sources serve "bench-top" (which needs
//       every other package of the index), alternately runs the back end's
//       simulation (InstallDeb::resolve: the command, the plan read line by
//       line, logged, the list completed) and the same apt-get command alone
//       with its output thrown away; one JSON line per run and a summary
//       line with the median and the best of each. Goal: the back end adds
//       under 10% (medians).
//       Run by apt_plan_bench.sh, which builds that world inside
//       tests/nsrun.sh.
//
// The log file is written at its default threshold (2), as in a real run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/system/Opsys.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/install/InstallDeb.h"
#include "installer/sources/SourceManager.h"
#include "installer/sysconfig/DebianAPTConfigurator.h"

namespace {

typedef std::chrono::steady_clock Clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A plan as apt-get prints it: an Inst and a Conf line per package, some of
// them upgrades (the old version in brackets), some for another
// architecture (name:arch), and removals.
std::vector<std::string> syntheticPlan(std::size_t lines) {
    std::vector<std::string> plan;
    plan.reserve(lines + 2);
    plan.push_back("NOTE: This is only a simulation!");
    for (std::size_t i = 0; plan.size() < lines; ++i) {
        const std::string n = "pkg" + std::to_string(i);
        const std::string v = "1." + std::to_string(i % 97) + "-" + std::to_string(i % 7 + 1);
        if (i % 20 == 19) {
            plan.push_back("Remv " + n + " [" + v + "]");
        } else if (i % 25 == 24) {
            plan.push_back("Inst lib" + n + ":i386 (" + v + " Debian:12/stable [i386])");
            plan.push_back("Conf lib" + n + ":i386 (" + v + " Debian:12/stable [i386])");
        } else if (i % 10 == 9) {
            plan.push_back("Inst " + n + " [0.9-1] (1:" + v + " Debian:12/stable [all])");
            plan.push_back("Conf " + n + " (1:" + v + " Debian:12/stable [all])");
        } else {
            plan.push_back("Inst " + n + " (" + v + " Debian:12/stable [amd64])");
            plan.push_back("Conf " + n + " (" + v + " Debian:12/stable [amd64])");
        }
    }
    plan.resize(lines);
    return plan;
}

double median(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    const std::size_t n = runs.size();
    return n % 2 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
}

int parse(std::size_t lines) {
    const std::vector<std::string> plan = syntheticPlan(lines);
    Repository repository;
    const Clock::time_point start = Clock::now();
    {
        AptPlan reader(repository);
        for (const std::string& line : plan) reader.readLine(trim(line));
        const double read = since(start);
        cpkgs_t list;
        std::vector<std::unique_ptr<Package>> kept;
        reader.completeList(list, kept);
        const double wall = since(start);
        std::printf("{\"bench\": \"apt_plan_parse\", \"lines\": %zu, \"planned\": %zu, \"wall_s\": %.4f, "
                    "\"wall_read_s\": %.4f, \"lines_per_s\": %.0f, \"goal_s\": 0.1, \"met\": %s}\n",
                    plan.size(), list.size(), wall, read, plan.size() / wall, wall < 0.1 ? "true" : "false");
        return wall < 0.1 ? 0 : 1;
    }
}

int simulate(int rounds, const std::string& work) {
    auto product = std::make_shared<Product>("bench", "Bench", false);
    auto release = std::make_shared<Release>(product, "bench-1", "Bench 1", "", "1.0", "1.0", "1.0");
    auto build = std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "bench", "", "b.inf3", "");
    release->addBuild(build);

    Repository repository;
    SourceManager sources(&repository, false);
    DebianAPTConfigurator::Settings settings;
    settings.os = Opsys("Linux", "Debian", "12", "x86_64", "");
    settings.skipGpgCheck = false;
    settings.proxy = Downloader::Proxy();
    DebianAPTConfigurator configurator(work + "/", &sources, &repository, settings);
    DebPackage top("bench-top", "1.0-1");
    top.setType(Package::T_BUILD);
    top.setArch("all");
    repository.addPackage(&top, nullptr);

    std::vector<double> backEndRuns, aloneRuns;
    std::size_t planned = 0;
    for (int round = 0; round < rounds; ++round) {
        ComponentManager manager;
        auto base = std::make_shared<CdComponent>(build, "base", "Base", "", Component::keypackages_list_t());
        base->setInstallMode(CdComponent::MODE_INSTALL);
        base->markForInstall();
        base->getPackages().push_back(&top);
        manager.addNode(base);
        std::string command;
        {
            InstallDeb backEnd(&repository, &manager, &configurator);
            command = backEnd.baseCommand() + " --just-print install " + shell_quote("bench-top=1.0-1");
            const Clock::time_point start = Clock::now();
            planned = backEnd.resolve().size();
            const double wall = since(start);
            std::printf("{\"bench\": \"apt_simulation\", \"mode\": \"back_end\", \"planned\": %zu, \"wall_s\": %.4f}\n",
                        planned, wall);
            backEndRuns.push_back(wall);
        }
        const Clock::time_point start = Clock::now();
        const int rc = std::system(("LC_ALL=C " + command + " >/dev/null 2>&1").c_str());
        const double wall = since(start);
        std::printf("{\"bench\": \"apt_simulation\", \"mode\": \"apt_get_alone\", \"status\": %d, \"wall_s\": %.4f}\n",
                    rc, wall);
        aloneRuns.push_back(wall);
    }
    // Judged on the medians: the runs alternate, so a burst of load on the
    // machine hits both modes alike, where a best-of picks one lucky run.
    const double backEnd = median(backEndRuns), alone = median(aloneRuns);
    const double added = backEnd / alone - 1;
    std::printf("{\"bench\": \"apt_simulation\", \"mode\": \"median\", \"rounds\": %d, \"planned\": %zu, "
                "\"back_end_s\": %.4f, \"apt_get_alone_s\": %.4f, \"best_back_end_s\": %.4f, "
                "\"best_apt_get_alone_s\": %.4f, \"added\": %.3f, \"goal_added\": 0.10, \"met\": %s}\n",
                rounds, planned, backEnd, alone, *std::min_element(backEndRuns.begin(), backEndRuns.end()),
                *std::min_element(aloneRuns.begin(), aloneRuns.end()), added, added < 0.10 ? "true" : "false");
    return added < 0.10 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::strcmp(argv[1], "parse") == 0) {
            Log::console_threshold = -1;
            Log::open_file(std::string(argv[3]) + "/parse.log", true);
            return parse(std::strtoul(argv[2], nullptr, 10));
        }
        if (argc == 4 && std::strcmp(argv[1], "simulate") == 0) {
            Log::console_threshold = -1;
            Log::open_file(std::string(argv[3]) + "/bench.log", true);
            return simulate(std::atoi(argv[2]), argv[3]);
        }
    } catch (const error& e) {
        std::fprintf(stderr, "%s", e.message().c_str());
        return 2;
    }
    std::fprintf(stderr, "usage: %s parse LINES WORK_DIR | simulate ROUNDS WORK_DIR\n", argv[0]);
    return 2;
}
