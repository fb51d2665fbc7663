#pragma once
// Shared helpers of the package model tests: log capture, in-memory files
// and running the platform tools the tests compare against.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "unit/error_support.h"
#include "unit/log_capture.h"
#include "unit/test_files.h"

namespace pmtest {

using testutil::slurp;
using testutil::spit;
using testutil::caught;

// The package model tests' log file.
class LogCapture : public testutil::LogCapture {
public:
    LogCapture() : testutil::LogCapture("/tmp/package_model_test.log") {}
};

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
typedef std::unique_ptr<FILE, FileCloser> file_ptr;

// A readable stream holding the text.
inline file_ptr memfile(const std::string& text) {
    FILE* f = std::tmpfile();
    if (!f) return file_ptr();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return file_ptr(f);
}

// Standard output of a shell command; status gets the exit code.
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = ::pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline bool have_tool(const std::string& name) {
    int rc = 0;
    run("command -v " + name + " >/dev/null 2>&1", &rc);
    return rc == 0;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

inline std::string fixture(const std::string& name) {
    return std::string(CADRELLE_SOURCE_DIR) + "/tests/fixtures/package_model/" + name;
}

inline int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace pmtest
