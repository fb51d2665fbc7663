#pragma once
// Shared by the Options tests: argument vectors, a clean environment and
// clean per-user files, and small file helpers. The tests run as root inside
// nsrun.sh, so the home directory is /root on an overlay of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "installer/options/Options.h"
#include "installer/options/RcFile.h"
#include "installer/driver/ReportError.h"
#include "installer/driver/driver.h"
#include "unit/test_files.h"

namespace optest {

// An argument vector that stays valid while the object lives; the program
// name "cadrelle" comes first.
class Argv {
public:
    Argv(std::initializer_list<std::string> args) : Argv(std::vector<std::string>(args)) {}
    explicit Argv(const std::vector<std::string>& args, const std::string& program = "cadrelle") {
        strings_.push_back(program);
        for (const auto& a : args) strings_.push_back(a);
        for (auto& s : strings_) ptrs_.push_back(&s[0]);
        ptrs_.push_back(nullptr);
    }
    Argv(const Argv&) = delete;
    int argc() const { return static_cast<int>(strings_.size()); }
    char** argv() { return ptrs_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> ptrs_;
};

inline void writeFile(const std::string& path, const std::string& text) {
    std::string dir = fileops::dirname(path);
    if (!dir.empty()) fileops::create_directory(dir);
    testutil::spit(path, text);
}

using testutil::slurp;

// What the argument functions return for args: the program name first.
inline std::vector<std::string> withProgram(const std::vector<std::string>& args) {
    std::vector<std::string> out = {"cadrelle"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

// The command line as the start-up logs it: the arguments, secrets masked.
inline std::string startUpCommandLine(Argv& a) {
    driver::setArguments(a.argc(), a.argv());
    std::string line = ReportError::commandLine();
    driver::setArguments(0, nullptr);
    return line;
}

// The log file at path with the debug level while the object lives; the
// file threshold is restored afterwards.
class DebugLogFile {
public:
    explicit DebugLogFile(const std::string& path) : path_(path), saved_(Log::file_threshold) {
        Log::file_threshold = 3;
        Log::open_file(path_, true);
    }
    DebugLogFile(const DebugLogFile&) = delete;
    ~DebugLogFile() { Log::file_threshold = saved_; }
    std::string text() const {
        Log::stream->flush();
        return slurp(path_);
    }

private:
    std::string path_;
    int saved_;
};

const char* const kEnvVars[] = {"XDG_CONFIG_HOME", "WEB_SECRET", "ORVIK_INSTALLER_DEBUG",
                                "CD_WEB_UI_DEFAULT_PAGE_OVERRIDE", "CADRELLE_STATUS_COOKIE",
                                "CADRELLE_PROXY_PASSWORD", "POSIXLY_CORRECT"};

inline std::string home() { return get_home_dir(); }
inline std::string rcPath() { return home() + "/.cadrellerc"; }
inline std::string xdgRcPath() { return home() + "/.config/.cadrellerc"; }

// Every test starts without rc files, settings file, environment values and
// with the process-wide values outside Options reset.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kEnvVars) unsetenv(v);
        ::unlink(rcPath().c_str());
        ::unlink(xdgRcPath().c_str());
        ::rmdir(xdgRcPath().c_str());
        ::rmdir(rcPath().c_str());
        ::unlink(Options::componentSettingsPath().c_str());
    }
    void TearDown() override { SetUp(); }
};

// The message of the error that a parse raises; "" when none.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const error& e) {
        return e.message();
    }
    return std::string();
}

}  // namespace optest
