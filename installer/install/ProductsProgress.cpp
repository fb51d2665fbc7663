// The per-release progress of one installer run. The figures are worked out
// on demand from the package table, so a reporter only ever sets one
// package's stage and a reader always sees a consistent picture of the whole
// table.
#include "installer/install/ProductsProgress.h"

#include <unordered_map>
#include <utility>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "installer/catalog/Release.h"

std::mutex& ProductsProgress::classMutex() {
    // Never destroyed: a reader thread may still ask while the process ends.
    static std::mutex* m = new std::mutex;
    return *m;
}

std::set<ProductsProgress*>& ProductsProgress::registry() {
    static std::set<ProductsProgress*>* r = new std::set<ProductsProgress*>;
    return *r;
}

ProductsProgress::ProductsProgress() : started_(false) {
    std::lock_guard<std::mutex> g(classMutex());
    registry().insert(this);
    Log(3) << "ProductsProgress::ProductsProgress(): _instance=" << static_cast<const void*>(this);
}

ProductsProgress::~ProductsProgress() {
    // Leaving the registry under the mutex is what makes current_progress()
    // safe: a reader that found this instance finishes before we go on.
    std::lock_guard<std::mutex> g(classMutex());
    registry().erase(this);
    Log(3) << "ProductsProgress::~ProductsProgress(): this=" << static_cast<const void*>(this);
}

ProductsProgress* ProductsProgress::liveInstance() {
    const std::set<ProductsProgress*>& r = registry();
    if (r.empty()) return nullptr;
    if (r.size() > 1) throw CD_INTERNAL_ERROR();
    return *r.begin();
}

ProductsProgress* ProductsProgress::instance() {
    std::lock_guard<std::mutex> g(classMutex());
    return liveInstance();
}

bool ProductsProgress::current_progress(std::vector<ReleaseProgress>& out) {
    std::lock_guard<std::mutex> g(classMutex());
    const ProductsProgress* live = liveInstance();
    if (!live) return false;
    live->computeLocked(out);
    return true;
}

void ProductsProgress::add_product_package(const std::shared_ptr<Release>& release,
                                           const std::string& package) {
    if (!release) throw CD_INTERNAL_ERROR();
    // Written before the mutex is taken: the log must not wait for us while
    // a reader holds it.
    Log(3) << "ProductsProgress::add_product_package: '" << release->name << "': " << package;
    std::lock_guard<std::mutex> g(classMutex());
    packages_[package] = Entry{release, STAGE_REGISTERED};
}

void ProductsProgress::start() {
    std::lock_guard<std::mutex> g(classMutex());
    started_ = true;
}

void ProductsProgress::set_progress(int stage, const std::string& package) {
    Log(3) << "ProductsProgress::set_progress: " << package << " stage " << stage;
    std::lock_guard<std::mutex> g(classMutex());
    auto it = packages_.find(package);
    if (it != packages_.end()) it->second.stage = stage;
}

void ProductsProgress::get_progress(std::vector<ReleaseProgress>& out) {
    std::lock_guard<std::mutex> g(classMutex());
    computeLocked(out);
}

void ProductsProgress::computeLocked(std::vector<ReleaseProgress>& out) const {
    if (packages_.empty()) {
        Log(3) << "ProductsProgress::get_progress: no data for now";
        return;
    }
    struct Sums {
        long long total = 0;
        long long done = 0;
        bool failed = false;
    };
    // Releases in the order the name-ordered table first meets them, which
    // stays the same from one call to the next while nothing is registered.
    std::vector<const Release*> order;
    std::unordered_map<const Release*, std::pair<std::shared_ptr<Release>, Sums>> sums;
    for (const auto& p : packages_) {
        const Release* key = p.second.release.get();
        auto found = sums.find(key);
        if (found == sums.end()) {
            order.push_back(key);
            found = sums.emplace(key, std::make_pair(p.second.release, Sums())).first;
        }
        Sums& s = found->second.second;
        // Wide sums: stray stage values must not overflow into a plausible
        // figure.
        s.total += 3;
        if (p.second.stage == STAGE_FAILED)
            s.failed = true;
        else
            s.done += p.second.stage;
    }
    for (const Release* key : order) {
        const auto& entry = sums.at(key);
        const Sums& s = entry.second;
        ReleaseProgress* target = nullptr;
        for (ReleaseProgress& r : out) {
            if (r.release.get() == key) {
                target = &r;
                break;
            }
        }
        if (!target) {
            out.push_back(ReleaseProgress{entry.first, 0, 0});
            target = &out.back();
        }
        if (s.failed)
            target->status = STATUS_FAILED;
        else if (s.done == 0)
            target->status = started_ ? STATUS_STARTED : STATUS_WAITING;
        else
            target->status = STATUS_IN_PROGRESS;

        if (s.total <= 0) {
            Log(1) << "WARNING: Internal error in ProductsProgress::get_progress(): "
                   << "  num_total[rel]=" << s.total << "  - percents not calculated";
            target->percent = 0;
        } else if (s.done >= 0) {
            long long percent = s.done * 100 / s.total;
            if (percent > 100) {
                Log(3) << "DEBUG: ProductsProgress::get_progress(): percents too big- " << percent
                       << ", strip to 100";
                percent = 100;
            }
            target->percent = static_cast<int>(percent);
        } else {
            Log(1) << "WARNING: Internal error in ProductsProgress::get_progress(): "
                   << "num_done[rel]=" << s.done << " - percent is negative, dropped";
            target->percent = 0;
        }
    }
}
