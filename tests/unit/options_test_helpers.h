#pragma once
// Shared by the Options tests: argument vectors, a clean environment and
// clean per-user files, and small file helpers. The tests run as root inside
// nsrun.sh, so the home directory is /root on an overlay of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "installer/Options.h"
#include "installer/OptionsStandIns.h"
#include "installer/RcFile.h"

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
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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
        options_links::setXmlOutput(false);
        options_links::setStatusPrefix("");
        options_links::setNoClear(false);
        for (int f = 0; f < 5; ++f) options_links::setOsOverride(static_cast<options_links::OsField>(f), "");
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
