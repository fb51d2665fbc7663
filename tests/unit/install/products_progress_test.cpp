// Per-release run progress: the figures a release gets from its packages'
// stages, the registry of live instances, merging into the reader's vector,
// and a reader thread racing the installing thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>


#include "common/base/Log.h"
#include "common/base/error.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/install/ProductsProgress.h"
#include "unit/error_support.h"
#include "unit/test_files.h"

namespace {

// Checks how ProductsProgress turns the stages of single packages into one status and percentage
// per release. Packages are first registered under a release, then stages are reported by package
// name, and get_progress() merges the figures into a vector the caller owns. Live instances are
// also reachable through static calls, which the last test uses from a second thread while the
// first one creates, fills and destroys instances. Log messages are checked by reading back the
// part of the log file written after a noted size.
const char* const kLog = "/tmp/products_progress_test.log";

// Each call makes a separate Release object, and the tests tell releases apart by pointer, not by
// id.
std::shared_ptr<Release> makeRelease(const std::string& id) {
    auto product = std::make_shared<Product>("orp", "Orvik Panel", false);
    return std::make_shared<Release>(product, id, "Release " + id, "", "17.5", "17.0", "17.0");
}

class ProductsProgressTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The threshold has to let DEBUG lines into the file, because ImpossibleSumsAreLogged
        // searches for one.
        Log::file_threshold = 3;
        Log::console_threshold = -1;
        Log::open_file(kLog, true);
    }
    // The start must be a size taken earlier with logSize(); substr throws if it lies past the end
    // of the file.
    std::string logSince(std::size_t start) const { return testutil::slurp(kLog).substr(start); }
    std::size_t logSize() const { return testutil::slurp(kLog).size(); }

    std::shared_ptr<Release> a = makeRelease("a");
    std::shared_ptr<Release> b = makeRelease("b");
};

// Returns null when r has no entry. The result points into v, so it is valid only until v grows or
// is cleared.
const ReleaseProgress* figuresOf(const std::vector<ReleaseProgress>& v, const std::shared_ptr<Release>& r) {
    for (const ReleaseProgress& p : v)
        if (p.release == r) return &p;
    return nullptr;
}

TEST_F(ProductsProgressTest, StatusAndPercentFromPackageStages) {
    // Each package weighs 3; the percentage is cut toward zero.
    struct Case {
        const char* label;
        // Applied in order, so a package may appear twice, and the later stage replaces the
        // earlier one.
        std::vector<std::pair<const char*, int>> stages;  // of release a's packages p1, p2
        bool started;
        int status;
        int percent;
    };
    // The percentage is the sum of the stages times 100, divided by 3 per registered package. One
    // stage of 1 among two packages gives 100 / 6 = 16, and 4 + 3 gives 116, capped to 100. A
    // failed package, stage -10000, adds nothing to the sum but sets the status, so with the other
    // one done the result is 300 / 6 = 50. A stage of -1 is not a failure: the status stays in
    // progress and only the percentage drops to 0. Any stage reported for a registered package
    // outranks the started flag.
    const Case cases[] = {
        {"nothing done, tool not started", {}, false, ProductsProgress::STATUS_WAITING, 0},
        {"nothing done, tool started", {}, true, ProductsProgress::STATUS_STARTED, 0},
        {"one of two downloaded", {{"p1", 1}}, true, ProductsProgress::STATUS_IN_PROGRESS, 16},
        {"both downloaded", {{"p1", 1}, {"p2", 1}}, false, ProductsProgress::STATUS_IN_PROGRESS, 33},
        {"both done", {{"p1", 3}, {"p2", 3}}, true, ProductsProgress::STATUS_IN_PROGRESS, 100},
        {"one failed, one done", {{"p1", -10000}, {"p2", 3}}, true, ProductsProgress::STATUS_FAILED, 50},
        {"one failed, nothing else", {{"p1", -10000}}, true, ProductsProgress::STATUS_FAILED, 0},
        {"a stage past the end is capped",
         {{"p1", 4}, {"p2", 3}},
         true,
         ProductsProgress::STATUS_IN_PROGRESS,
         100},
        {"a negative sum is dropped", {{"p1", -1}}, true, ProductsProgress::STATUS_IN_PROGRESS, 0},
        {"a stage set twice counts once",
         {{"p1", 3}, {"p1", 1}},
         true,
         ProductsProgress::STATUS_IN_PROGRESS,
         16},
        {"unregistered package ignored", {{"p3", 3}}, false, ProductsProgress::STATUS_WAITING, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProductsProgress progress;
        progress.add_product_package(a, "p1");
        progress.add_product_package(a, "p2");
        if (c.started) progress.start();
        for (const auto& s : c.stages) progress.set_progress(s.second, s.first);
        std::vector<ReleaseProgress> out;
        progress.get_progress(out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].release, a);
        EXPECT_EQ(out[0].status, c.status);
        EXPECT_EQ(out[0].percent, c.percent);
    }
}

TEST_F(ProductsProgressTest, ReleasesAreKeptApartAndAPackageCanMove) {
    ProductsProgress progress;
    progress.add_product_package(a, "p1");
    progress.add_product_package(b, "q1");
    progress.set_progress(3, "p1");
    progress.set_progress(3, "q1");
    // Registered again under b: it starts over there and leaves a empty.
    progress.add_product_package(b, "p1");
    std::vector<ReleaseProgress> out;
    progress.get_progress(out);
    // Release a has no package left and so gets no entry. For b the sum is 3 from q1 plus 0 from
    // the restarted p1, out of 6, hence 50.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].release, b);
    EXPECT_EQ(out[0].percent, 50);
}

TEST_F(ProductsProgressTest, MergesIntoTheReadersVectorInPlace) {
    ProductsProgress progress;
    std::vector<ReleaseProgress> out;
    const std::shared_ptr<Release> other = makeRelease("other");
    // The figures 7 and 42 are arbitrary marks: if a merge touched this entry, they would change.
    out.push_back(ReleaseProgress{other, 7, 42});

    // No packages yet: the vector stays as it is, elements and all.
    const std::size_t mark = logSize();
    progress.get_progress(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].percent, 42);
    EXPECT_NE(logSince(mark).find("ProductsProgress::get_progress: no data for now"), std::string::npos);

    progress.add_product_package(a, "p1");
    progress.add_product_package(b, "q1");
    // This call appends entries for a and b behind the existing one; the next call has to find
    // them again and update them in place.
    progress.get_progress(out);
    ASSERT_EQ(out.size(), 3u);
    progress.set_progress(1, "p1");
    progress.set_progress(3, "q1");
    progress.get_progress(out);
    ASSERT_EQ(out.size(), 3u) << "a second call appends nothing";
    EXPECT_EQ(out[0].release, other);
    EXPECT_EQ(out[0].status, 7) << "a release without packages is left alone";
    EXPECT_EQ(figuresOf(out, a)->percent, 33);
    EXPECT_EQ(figuresOf(out, b)->percent, 100);
}

TEST_F(ProductsProgressTest, ImpossibleSumsAreLogged) {
    ProductsProgress progress;
    progress.add_product_package(a, "p1");
    progress.add_product_package(b, "q1");
    // With one package per release, a stage of 4 gives 400 / 3 = 133, and -1 gives a negative sum.
    // Keeping them in separate releases stops the two from cancelling out.
    progress.set_progress(4, "p1");
    progress.set_progress(-1, "q1");
    const std::size_t mark = logSize();
    std::vector<ReleaseProgress> out;
    progress.get_progress(out);
    const std::string log = logSince(mark);
    EXPECT_NE(log.find("DEBUG: ProductsProgress::get_progress(): percents too big- 133, strip to 100"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("WARNING: Internal error in ProductsProgress::get_progress(): num_done[rel]=-1 - percent "
                 "is negative, dropped"),
        std::string::npos)
        << log;
}

TEST_F(ProductsProgressTest, RegistryOfLiveInstances) {
    // This holds only if no earlier test left an instance alive, since the registry is shared by
    // the whole process.
    EXPECT_EQ(ProductsProgress::instance(), nullptr);
    std::vector<ReleaseProgress> out;
    EXPECT_FALSE(ProductsProgress::current_progress(out));
    {
        ProductsProgress progress;
        EXPECT_EQ(ProductsProgress::instance(), &progress);
        progress.add_product_package(a, "p1");
        EXPECT_TRUE(ProductsProgress::current_progress(out));
        EXPECT_EQ(out.size(), 1u);
        {
            ProductsProgress second;
            // With two live instances the lookup cannot choose one and throws. Once the second is
            // destroyed, the first is found again.
            const error e = testutil::caught([] { ProductsProgress::instance(); });
            EXPECT_EQ(e.eclass, 3);
            EXPECT_NE(e.message().find("installer/install/ProductsProgress"), std::string::npos)
                << e.message();
            EXPECT_EQ(testutil::caught([&] { ProductsProgress::current_progress(out); }).eclass, 3);
        }
        EXPECT_EQ(ProductsProgress::instance(), &progress);
    }
    EXPECT_EQ(ProductsProgress::instance(), nullptr);
}

TEST_F(ProductsProgressTest, NullReleaseIsRefused) {
    ProductsProgress progress;
    EXPECT_EQ(
        testutil::caught([&] { progress.add_product_package(std::shared_ptr<Release>(), "p1"); }).eclass,
        3);
}

// The web backend reads on its own thread while the installing thread
// registers, reports and ends its run. Under the sanitizers a reader that
// could reach a destroyed instance, or figures from a half-updated table,
// fail here.
TEST_F(ProductsProgressTest, ConcurrentReaderSeesConsistentFigures) {
    std::atomic<bool> done(false);
    std::atomic<long> reads(0);
    std::atomic<bool> inconsistent(false);
    std::thread reader([&] {
        std::vector<ReleaseProgress> out;
        while (!done) {
            // get_progress() merges into what is already there, so without clearing, entries from
            // an earlier run would be checked again.
            out.clear();
            // False means no instance is alive, which happens between runs; the reader just tries
            // again.
            if (ProductsProgress::current_progress(out)) {
                ++reads;
                for (const ReleaseProgress& r : out)
                    if (r.percent < 0 || r.percent > 100 || !r.release) inconsistent = true;
            }
        }
    });
    const int kRuns = 40;
    for (int run = 0; run < kRuns; ++run) {
        auto progress = std::make_unique<ProductsProgress>();
        // Odd numbers go to a and even ones to b, 25 packages each, so both releases change while
        // the reader looks on.
        for (int i = 0; i < 50; ++i) progress->add_product_package(i % 2 ? a : b, "pkg" + std::to_string(i));
        progress->start();
        // Let the reader in at least once while this run lives.
        const long seen = reads;
        // The wait is bounded: 5000 sleeps of 200 microseconds, about a second at least, after
        // which the run goes on even if the reader never got in.
        for (int spin = 0; reads == seen && spin < 5000; ++spin)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (int i = 0; i < 50; ++i) progress->set_progress(1, "pkg" + std::to_string(i));
        for (int i = 0; i < 50; ++i) progress->set_progress(3, "pkg" + std::to_string(i));
        // The instance is destroyed here, before the next run makes its own, so two never live at
        // once; a lookup that threw in the reader thread would end the whole process.
        progress.reset();
    }
    // The flag has to be set before join(), or the reader's loop would never end.
    done = true;
    reader.join();
    EXPECT_FALSE(inconsistent);
    // Without at least one successful read, the consistency check above would pass without having
    // tested anything.
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
