// The APT back end's reading of apt-get's simulated plan.
//
//   apt_plan_bench parse LINES WORK_DIR [ROUNDS]
//       reads a synthetic plan of LINES lines (installs with their Conf
//       lines, upgrades, removals, name:arch lines) through the back end's
//       plan reader, in 64 KiB pieces as from apt-get's pipe, and completes
//       an empty list with it; ROUNDS (5) rounds, each in a child process,
//       "cold" (a fresh heap) and "warm" (a heap already mapped); one JSON
//       line per round and a summary line per mode, with the best and the
//       median, the fresh pages the round touched and this machine's cost
//       of touching one. Goal: 50,000 lines in under 0.1 s (cold, best).
//   apt_plan_bench simulate ROUNDS WORK_DIR
//       in a private APT world whose sources serve "bench-top" (which needs
//       every other package of the index), alternately runs the back end's
//       simulation (InstallDeb::resolve: the command, the plan read line by
//       line, logged, the list completed) and the same apt-get command alone
//       with its output thrown away, after one unmeasured run of each, the
//       mode that goes first changing with each round; one JSON line per
//       run and a summary line with the median and the best of each. Goal:
//       the back end adds under 10% (medians).
//       Run by apt_plan_bench.sh, which builds that world inside
//       tests/nsrun.sh.
//
// The log file is written at its default threshold (2), as in a real run.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/measure.h"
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
// architecture (name:arch), and removals; one text, as from the pipe.
std::string syntheticPlan(std::size_t lines, const std::string& prefix, std::size_t* count) {
    std::vector<std::string> plan;
    plan.reserve(lines + 2);
    plan.push_back("NOTE: This is only a simulation!");
    for (std::size_t i = 0; plan.size() < lines; ++i) {
        const std::string n = prefix + std::to_string(i);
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
    *count = plan.size();
    std::string text;
    for (const std::string& line : plan) text += line + "\n";
    return text;
}


double median(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    const std::size_t n = runs.size();
    return n % 2 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
}

// CPU time from here on: this process's (its threads included) and that of
// the children it waited for.
class Cpu {
public:
    Cpu() : self_(get(RUSAGE_SELF)), children_(get(RUSAGE_CHILDREN)) {}
    double self() const { return get(RUSAGE_SELF) - self_; }
    double children() const { return get(RUSAGE_CHILDREN) - children_; }

private:
    static double get(int who) {
        struct rusage ru;
        ::getrusage(who, &ru);
        return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    }
    double self_, children_;
};

struct ParseRun {
    double wall, read, cpu;
    long freshPages;
    std::size_t planned;
};

// The plan read in the pieces a pipe gives, each under a log batch, as the
// back end reads apt-get, and an empty list completed with it.
ParseRun parseOnce(const std::string& text) {
    ParseRun run;
    struct rusage before, after;
    ::getrusage(RUSAGE_SELF, &before);
    const double cpu = bench::cpuSeconds();
    Repository repository;
    const Clock::time_point start = Clock::now();
    AptPlan reader(repository);
    const std::size_t piece = 64 * 1024;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        Log::Batch batch;
        reader.readOutput(text.data() + at, std::min(piece, text.size() - at));
    }
    reader.finishOutput();
    run.read = since(start);
    cpkgs_t list;
    std::vector<std::unique_ptr<Package>> kept;
    reader.completeList(list, kept);
    run.wall = since(start);
    run.cpu = bench::cpuSeconds() - cpu;
    ::getrusage(RUSAGE_SELF, &after);
    run.freshPages = after.ru_minflt - before.ru_minflt;
    run.planned = list.size();
    return run;
}

// What this machine takes to map fresh memory, per 4 KiB page: the reader
// keeps megabytes (the packages, the output), and a virtual machine can make
// the first touch of each new page cost more than reading its lines.
double pageTouchMicroseconds() {
    const std::size_t size = 8 << 20;
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return -1;
        const Clock::time_point start = Clock::now();
        for (std::size_t at = 0; at < size; at += 4096) static_cast<volatile char*>(p)[at] = 1;
        best = std::min(best, since(start) * 1e6 / (size / 4096));
        ::munmap(p, size);
    }
    return best;
}

// Each round in a child of its own, so each starts from the same heap:
// "cold" as a run meets the plan; "warm" after a first plan of other names
// was read and dropped (the heap kept), which leaves the reader's own work
// without the first touch of its memory.
int parse(std::size_t lines, int rounds) {
    std::size_t count = 0;
    const std::string text = syntheticPlan(lines, "pkg", &count);
    const std::string warmup = syntheticPlan(lines, "warm", &count);
    const double touch = pageTouchMicroseconds();
    bool met = false;
    for (const char* mode : {"cold", "warm"}) {
        const bool warm = std::strcmp(mode, "warm") == 0;
        std::vector<double> walls, cpus;
        ParseRun last = {};
        for (int round = 0; round < rounds; ++round) {
            int fds[2];
            if (::pipe(fds) != 0) return 2;
            const pid_t pid = ::fork();
            if (pid < 0) return 2;
            if (pid == 0) {
                ::close(fds[0]);
                if (warm) {
                    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
                    ::mallopt(M_MMAP_THRESHOLD, 1 << 30);
                    parseOnce(warmup);
                }
                const ParseRun run = parseOnce(text);
                const bool sent = ::write(fds[1], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
                ::_exit(sent ? 0 : 1);
            }
            ::close(fds[1]);
            ParseRun run;
            const bool got = ::read(fds[0], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
            ::close(fds[0]);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (!got) return 2;
            std::printf("{\"bench\": \"apt_plan_parse\", \"mode\": \"%s\", \"round\": %d, \"lines\": %zu, "
                        "\"planned\": %zu, \"wall_s\": %.4f, \"wall_read_s\": %.4f, \"cpu_s\": %.4f, "
                        "\"fresh_pages\": %ld}\n",
                        mode, round, count, run.planned, run.wall, run.read, run.cpu, run.freshPages);
            walls.push_back(run.wall);
            cpus.push_back(run.cpu);
            last = run;
        }
        const double best = *std::min_element(walls.begin(), walls.end());
        std::printf("{\"bench\": \"apt_plan_parse\", \"mode\": \"%s\", \"rounds\": %d, \"lines\": %zu, "
                    "\"planned\": %zu, \"best_wall_s\": %.4f, \"median_wall_s\": %.4f, \"best_cpu_s\": %.4f, "
                    "\"lines_per_s\": %.0f, \"fresh_pages\": %ld, \"page_touch_us\": %.2f, \"goal_s\": 0.1, "
                    "\"met\": %s}\n",
                    mode, rounds, count, last.planned, best, median(walls),
                    *std::min_element(cpus.begin(), cpus.end()), count / best, last.freshPages, touch,
                    best < 0.1 ? "true" : "false");
        if (!warm) met = best < 0.1;
    }
    std::fflush(stdout);
    return met ? 0 : 1;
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

    std::vector<double> backEndRuns, aloneRuns, backEndCpu, aloneCpu;
    std::size_t planned = 0;
    std::string command;
    auto backEndRun = [&] {
        ComponentManager manager;
        auto base = std::make_shared<CdComponent>(build, "base", "Base", "", Component::keypackages_list_t());
        base->setInstallMode(CdComponent::MODE_INSTALL);
        base->markForInstall();
        base->getPackages().push_back(&top);
        manager.addNode(base);
        InstallDeb backEnd(&repository, &manager, &configurator);
        command = backEnd.baseCommand() + " --just-print install " + shell_quote("bench-top=1.0-1");
        const Clock::time_point start = Clock::now();
        const Cpu cpu;
        planned = backEnd.resolve().size();
        const double wall = since(start);
        const double own = cpu.self(), apt = cpu.children();
        std::printf("{\"bench\": \"apt_simulation\", \"mode\": \"back_end\", \"planned\": %zu, \"wall_s\": %.4f, "
                    "\"cpu_s\": %.4f, \"cpu_back_end_s\": %.4f}\n",
                    planned, wall, own + apt, own);
        backEndRuns.push_back(wall);
        backEndCpu.push_back(own + apt);
    };
    auto aloneRun = [&](bool measured) {
        const Clock::time_point start = Clock::now();
        const Cpu cpu;
        const int rc = std::system(("LC_ALL=C " + command + " >/dev/null 2>&1").c_str());
        const double wall = since(start);
        const double apt = cpu.children();
        if (!measured) return;
        std::printf("{\"bench\": \"apt_simulation\", \"mode\": \"apt_get_alone\", \"status\": %d, \"wall_s\": %.4f, "
                    "\"cpu_s\": %.4f}\n",
                    rc, wall, apt);
        aloneRuns.push_back(wall);
        aloneCpu.push_back(apt);
    };
    // One unmeasured back-end run makes the command and brings apt's lists
    // into the page cache for both modes; then each round takes the two
    // modes in turn, the first of them changing from round to round.
    backEndRun();
    backEndRuns.clear();
    backEndCpu.clear();
    aloneRun(false);
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            backEndRun();
            aloneRun(true);
        } else {
            aloneRun(true);
            backEndRun();
        }
    }
    std::fflush(stdout);
    // Judged on the median of the rounds' ratios: the two modes of a round
    // run back to back, so a burst of load hits both alike. apt-get's own
    // times here fall into two clusters (about 3.5 s and 5.2 s, apt-get
    // alone as much as through the back end), and the median of each mode
    // on its own lands on whichever cluster took more of its rounds. The
    // CPU times (the back end's own and its apt-get's, beside apt-get
    // alone) tell where the time went; they only inform.
    std::vector<double> ratios;
    for (size_t i = 0; i < backEndRuns.size() && i < aloneRuns.size(); ++i)
        ratios.push_back(backEndRuns[i] / aloneRuns[i]);
    const double backEnd = median(backEndRuns), alone = median(aloneRuns);
    const double added = median(ratios) - 1;
    const double addedCpu = median(backEndCpu) / median(aloneCpu) - 1;
    std::printf("{\"bench\": \"apt_simulation\", \"mode\": \"median\", \"rounds\": %d, \"planned\": %zu, "
                "\"back_end_s\": %.4f, \"apt_get_alone_s\": %.4f, \"best_back_end_s\": %.4f, "
                "\"best_apt_get_alone_s\": %.4f, \"added_of_medians\": %.3f, \"added\": %.3f, "
                "\"back_end_cpu_s\": %.4f, \"apt_get_alone_cpu_s\": %.4f, \"added_cpu\": %.3f, "
                "\"goal_added\": 0.10, \"met\": %s}\n",
                rounds, planned, backEnd, alone, *std::min_element(backEndRuns.begin(), backEndRuns.end()),
                *std::min_element(aloneRuns.begin(), aloneRuns.end()), backEnd / alone - 1, added,
                median(backEndCpu), median(aloneCpu), addedCpu, added < 0.10 ? "true" : "false");
    return added < 0.10 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "parse") == 0) {
            Log::console_threshold = -1;
            Log::open_file(std::string(argv[3]) + "/parse.log", true);
            return parse(std::strtoul(argv[2], nullptr, 10), argc == 5 ? std::atoi(argv[4]) : 5);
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
    std::fprintf(stderr, "usage: %s parse LINES WORK_DIR [ROUNDS] | simulate ROUNDS WORK_DIR\n", argv[0]);
    return 2;
}
