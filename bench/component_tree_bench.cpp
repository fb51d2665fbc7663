// Component tree benchmark (C1): how the work on the tree grows with the
// number of components.
//
// A large product's catalog has thousands of components. For each size the
// program builds one product's tree of that many components in 20 groups
// (sub groups, every fifth a radio group), then measures one round of what
// a selection does to it:
//   - a by-name marking of every second component into a change set
//     (ComponentsChangeset::MarkComponentsByName over the walk), with a few
//     names that are not in the tree;
//   - the same names marked on the components themselves;
//   - two read-only walks (isAnySelected, getSelection) and the pending
//     changes collected back into a change set (getCurrentChanges).
// Rounds repeat until they take at least --min-time seconds; the figures
// are the best of --repeat such runs, per round, in wall and CPU time. One
// JSON line per size, then a "C1-growth" line with the least-squares slope
// of log(time) over log(components): the goal is at most 1.15, judged on
// CPU time.
//
//   component_tree_bench [--sizes 500,1000,2000,5000] [--repeat 5] [--min-time 0.2]
//   component_tree_bench --smoke
//
// --smoke runs two small sizes once and checks the marking's counts (status 1
// when they are wrong); it judges no time. Status 2 for a usage problem.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <unordered_set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "common/base/Log.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"
#include "installer/components/CdSubGroup.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentsChangeset.h"

namespace {

const int kGroups = 20;

struct Catalog {
    std::shared_ptr<Product> product = std::make_shared<Product>("bench", "bench product", false);
    std::shared_ptr<Release> release = std::make_shared<Release>(product, "bench-1", "bench 1", "", "1.0", "1.0", "1.0");
    std::shared_ptr<Build> build =
        std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "", "bench.inf3", "");
};

std::string componentName(int i) { return "component-" + std::to_string(i); }

// n components: one in ten at the top level, the others spread over the
// groups; installed state varies so that every query has work to do.
void buildTree(const Catalog& catalog, int n, ComponentManager& cm) {
    std::vector<std::shared_ptr<CdSubGroup>> subs;
    std::vector<std::shared_ptr<CdRadioGroup>> radios;
    for (int g = 0; g < kGroups; ++g) {
        const std::string name = "group-" + std::to_string(g);
        if (g % 5 == 4)
            radios.push_back(std::make_shared<CdRadioGroup>(name, name, catalog.build));
        else
            subs.push_back(std::make_shared<CdSubGroup>(name, name, catalog.build));
    }
    std::vector<CdCompNodePtr> top;
    for (int i = 0; i < n; ++i) {
        auto c = std::make_shared<CdComponent>(catalog.build, componentName(i), "bench component", "",
                                               Component::keypackages_list_t());
        c->setInstallMode(1 + i % 3);
        if (i % 10 == 0) {
            top.push_back(c);
        } else {
            const int g = i % kGroups;
            if (g % 5 == 4)
                radios[g / 5]->addComponent(c);
            else
                subs[g - g / 5]->addChild(c);
        }
    }
    for (const auto& c : top) cm.addNode(c);
    for (const auto& s : subs) cm.addNode(s);
    for (const auto& r : radios) cm.addNode(r);
}

struct RoundResult {
    std::size_t changeset = 0;
    std::size_t selection = 0;
    std::size_t pending = 0;
};

class MarkOwn : public ComponentManager::Visitor {
public:
    explicit MarkOwn(const std::vector<std::string>& names) : names_(names.begin(), names.end()) {}
    void visit(CdComponent& c) override {
        if (names_.erase(c.getName())) c.markForInstall();
    }

private:
    std::unordered_set<std::string> names_;
};

RoundResult round(const ComponentManager& cm, const std::vector<std::string>& names) {
    RoundResult r;
    ComponentsChangeset cs;
    ComponentsChangeset::MarkComponentsByName byName(&cs, "bench", names, REQ_INSTALL, true, false);
    cm.accept(byName);
    r.changeset = cs.size();
    MarkOwn own(names);
    cm.accept(own);
    if (cm.isAnySelected()) r.selection = cm.getSelection().size();
    ComponentsChangeset pending;
    cm.getCurrentChanges(&pending);
    r.pending = pending.size();
    return r;
}

using bench::cpuSeconds;
using bench::growth_exponent;
using bench::parseSizes;
using bench::seconds;

int usage() {
    std::cerr << "usage: component_tree_bench [--sizes N,N,...] [--repeat N] [--min-time SECONDS] | --smoke\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {500, 1000, 2000, 5000};
    int repeat = 5;
    double minTime = 0.2;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") {
            smoke = true;
        } else if (i + 1 < argc && arg == "--sizes") {
            sizes = parseSizes(argv[++i]);
        } else if (i + 1 < argc && arg == "--repeat") {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (i + 1 < argc && arg == "--min-time") {
            minTime = std::atof(argv[++i]);
        } else {
            return usage();
        }
    }
    if (smoke) {
        sizes = {100, 200};
        repeat = 1;
        minTime = 0;
    }
    if (sizes.empty()) return usage();
    Log::console_threshold = -1;

    int failures = 0;
    std::vector<double> xs, ys, ysCpu;
    std::ostringstream points;
    for (int n : sizes) {
        Catalog catalog;
        ComponentManager cm;
        buildTree(catalog, n, cm);
        std::vector<std::string> names;
        for (int i = 0; i < n; i += 2) names.push_back(componentName(i));
        for (int i = 0; i < 5; ++i) names.push_back("missing-" + std::to_string(i));

        // Marking the components themselves is not undone between rounds:
        // the walk and the lookups are the same work each time.
        double best = 0, bestCpu = 0;
        long rounds = 0;
        RoundResult result;
        for (int r = 0; r < repeat; ++r) {
            long count = 0;
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = cpuSeconds();
            do {
                result = round(cm, names);
                ++count;
            } while (seconds(std::chrono::steady_clock::now() - start) < minTime);
            const double perRound = seconds(std::chrono::steady_clock::now() - start) / count;
            const double cpuPerRound = (cpuSeconds() - cpuStart) / count;
            if (r == 0 || perRound < best) best = perRound;
            if (r == 0 || cpuPerRound < bestCpu) bestCpu = cpuPerRound;
            rounds += count;
        }
        const std::size_t expected = names.size() - 5;
        if (result.changeset != expected || result.selection == 0 || result.pending == 0) {
            std::cerr << "component_tree_bench: " << n << " components: marked " << result.changeset
                      << ", expected " << expected << "\n";
            ++failures;
        }
        std::cout << "{\"scenario\":\"C1\",\"components\":" << n << ",\"groups\":" << kGroups
                  << ",\"names\":" << names.size() << ",\"marked\":" << result.changeset
                  << ",\"selected\":" << result.selection << ",\"pending\":" << result.pending
                  << ",\"rounds\":" << rounds << ",\"wall_s\":" << best << ",\"cpu_s\":" << bestCpu
                  << ",\"us_per_component\":" << bestCpu * 1e6 / n << "}" << std::endl;
        xs.push_back(n);
        ys.push_back(best);
        ysCpu.push_back(bestCpu);
        points << (points.tellp() > 0 ? "," : "") << "[" << n << "," << best << "," << bestCpu << "]";
    }
    const double exponent = growth_exponent(xs, ys);
    const double exponentCpu = growth_exponent(xs, ysCpu);
    std::cout << "{\"scenario\":\"C1-growth\",\"points\":[" << points.str()
              << "],\"growth_exponent_wall\":" << exponent << ",\"growth_exponent_cpu\":" << exponentCpu
              << ",\"goal\":1.15,\"met\":" << (exponentCpu <= 1.15 ? "true" : "false") << "}" << std::endl;
    return failures ? 1 : 0;
}
