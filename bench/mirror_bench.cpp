// Mirrors the requested builds of a source with the installer's Mirror, the
// way mirror mode does, and prints one JSON line: files and bytes under the
// target directory afterwards, wall time and throughput.
//
//   bench_mirror SOURCE_URL TARGET_DIR RELEASE_ID BUILD_FILE_NAME
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include <boost/filesystem.hpp>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/download/FileFetcher.h"
#include "installer/download/SourceUrl.h"
#include "installer/sources/Mirror.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: bench_mirror SOURCE_URL TARGET_DIR RELEASE_ID BUILD_FILE_NAME\n";
        return 2;
    }
    const std::string source = argv[1], target = argv[2];
    Log::console_threshold = -1;
    try {
        const auto start = std::chrono::steady_clock::now();
        FileFetcher fetcher(SourceUrl(url_dir_with_slash(source)).str(), target);
        fetcher.setQuietProgress(true);
        BuildManager catalog(&fetcher, url_file_name(source));
        Mirror mirror(fetcher, {{argv[3], argv[4]}});
        catalog.accept(mirror);
        mirror.doMirror();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        unsigned long files = 0;
        unsigned long long bytes = 0;
        for (boost::filesystem::recursive_directory_iterator it(target), end; it != end; ++it) {
            if (!boost::filesystem::is_regular_file(it->status())) continue;
            ++files;
            bytes += boost::filesystem::file_size(it->path());
        }
        std::printf("{\"bench\":\"mirror\",\"files\":%lu,\"bytes\":%llu,\"wall_s\":%.3f,\"mib_s\":%.1f}\n", files,
                    bytes, wall, bytes / 1048576.0 / wall);
    } catch (const error& e) {
        std::cerr << e.message();
        return 1;
    }
    return 0;
}
