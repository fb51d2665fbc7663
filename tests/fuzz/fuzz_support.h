#pragma once
// Shared by the fuzz targets of the installer's readers: no log output (a
// run keeps no growing buffers), and one scratch directory per process
// under the temporary directory for the files a reader is handed. Nothing
// here or in the targets writes to the user's home directory: the readers
// are given their paths, never ~/.cadrelle.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/base/Log.h"

namespace fuzz {

inline void quietLog() {
    Log::console_threshold = -1;
    Log::summary_threshold = -1;
    Log::file_threshold = -1;
    Log::capture_threshold = -1;
}

inline const std::string& scratch() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/cadrelle-fuzz.XXXXXX";
        if (!::mkdtemp(&tmpl[0])) std::abort();
        return tmpl;
    }();
    return dir;
}

inline void writeFile(const std::string& path, const char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) std::abort();
}

}  // namespace fuzz
