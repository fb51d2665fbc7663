// Throughput of one HTTP download with and without the console download
// line attached, and what drawing it cost in console writes and log lines.
// Run by download_render_bench.sh, which alternates the two modes against
// the same loopback server and judges the ratio.
//
//   bench_download_render SOURCE_URL FILE TARGET_FILE none|renderer WORK_DIR
//
// The console (standard error) goes to WORK_DIR/console and the log to
// WORK_DIR/log, with in-place rewriting on, as on a terminal. Prints one JSON
// line.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "installer/download/DownloadProgress.h"
#include "installer/download/Downloader.h"
#include "installer/download/ProgressValue.h"

namespace {

struct CallbackCounter : ProgressValueObserver {
    unsigned long calls = 0;
    void update() override { ++calls; }
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || (std::strcmp(argv[4], "none") != 0 && std::strcmp(argv[4], "renderer") != 0)) {
        std::fprintf(stderr, "usage: %s SOURCE_URL FILE TARGET_FILE none|renderer WORK_DIR\n", argv[0]);
        return 2;
    }
    const bool drawing = std::strcmp(argv[4], "renderer") == 0;
    const std::string work = argv[5];
    const int console = ::open((work + "/console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (console < 0 || ::dup2(console, 2) < 0) return 1;
    ::close(console);
    Log::open_file(work + "/log", true);
    Log::console_progress = true;

    try {
        std::unique_ptr<Downloader> downloader = createDownloader(argv[3], argv[2]);
        downloader->addSource(argv[1]);
        auto counter = std::make_shared<CallbackCounter>();
        downloader->byteProgress()->addObserver(counter);

        const auto start = std::chrono::steady_clock::now();
        if (drawing) {
            DownloadProgress run;
            run.renderer()->attachTotalProgress(std::make_shared<ProgressValue<unsigned long>>(0, 1));
            DownloadProgress file(run, argv[2]);
            run.renderer()->attachFileProgress(downloader->byteProgress(), downloader->retryProgress());
            downloader->download();
        } else {
            downloader->download();
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        std::FILE* f = std::fopen(argv[3], "rb");
        if (!f) return 1;
        std::fseek(f, 0, SEEK_END);
        const double mib = static_cast<double>(std::ftell(f)) / (1 << 20);
        std::fclose(f);
        std::fflush(stderr);
        const std::string drawn = slurp(work + "/console");
        const std::string log = slurp(work + "/log");
        std::printf(
            "{\"mode\": \"%s\", \"mib\": %.0f, \"wall_s\": %.3f, \"mib_per_s\": %.1f, "
            "\"byte_callbacks\": %lu, \"console_writes\": %zu, \"log_lines\": %zu, "
            "\"progress_log_lines\": %zu}\n",
            argv[4], mib, secs, mib / secs, counter->calls, count(drawn, "Downloading file"),
            count(log, "\n"), count(log, "Downloading file"));
        return 0;
    } catch (const error& e) {
        std::fprintf(stdout, "error: %s", e.message().c_str());
        return 1;
    }
}
