// Fetches one file over HTTP through the downloader, with an observer on its
// byte and retry counters that builds a console-style line on every change,
// and prints the throughput in MiB/s. Run by download_bench.sh beside the
// curl command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/base/error.h"
#include "installer/download/Downloader.h"
#include "installer/download/ProgressValue.h"

namespace {

// Stands in for the console renderer: reads the counters and builds the
// line on every update, as drawing would.
struct LineBuilder : ProgressValueObserver {
    std::shared_ptr<ProgressValue<unsigned long>> bytes;
    std::string line;
    unsigned long updates = 0;
    void update() override {
        ++updates;
        if (!bytes) return;
        const unsigned long max = bytes->getMax();
        const unsigned long pct = max ? bytes->getValue() * 100 / max : 0;
        line = "Downloading file " + bytes->getText() + ": " + std::to_string(pct) + "%";
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOURCE_URL FILE TARGET_FILE\n", argv[0]);
        return 2;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<Downloader> downloader = createDownloader(argv[3], argv[2]);
        downloader->addSource(argv[1]);
        auto builder = std::make_shared<LineBuilder>();
        builder->bytes = downloader->byteProgress();
        downloader->byteProgress()->addObserver(builder);
        downloader->retryProgress()->addObserver(builder);
        downloader->download();
        const std::string path = argv[3];
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return 1;
        std::fseek(f, 0, SEEK_END);
        const double mib = static_cast<double>(std::ftell(f)) / (1 << 20);
        std::fclose(f);
        std::printf("%.1f %lu\n", mib / secs, builder->updates);
        return 0;
    } catch (const error& e) {
        std::fprintf(stderr, "%s", e.message().c_str());
        return 1;
    }
}
