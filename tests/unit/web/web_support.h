#pragma once
// Shared by the web backend's tests: programs run beside the test (the
// framed client and the stub backend of tests/servers, as root or as
// nobody), waiting for a file to appear, the log capture, and answer
// documents parsed back for checks.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "common/base/StringUtils.h"
#include "unit/log_capture.h"
#include "unit/test_files.h"

namespace webtest {

const std::string kLogPath = "/tmp/web_backend_test.log";
// The system's python: nobody cannot reach a python installed under root's
// home.
const std::string kPython = "/usr/bin/python3";
const std::string kClient = CADRELLE_SOURCE_DIR "/tests/servers/web_backend_client.py";
const std::string kStub = CADRELLE_SOURCE_DIR "/tests/servers/web_stub_backend.py";
const std::string kSocket = "/tmp/cadrelle_webui_socket";

// The web tests' log file (debug level), the console kept quiet.
class LogCapture : public testutil::LogCapture {
public:
    LogCapture() : testutil::LogCapture(kLogPath) { Log::console_threshold = -1; }
};

// A shell command run beside the test, its output kept in files; killed if
// the test ends without waiting for it.
class Child {
public:
    explicit Child(const std::string& command) {
        static int serial = 0;
        const std::string base =
            "/tmp/webtest-child." + std::to_string(::getpid()) + "." + std::to_string(++serial);
        out_ = base + ".out";
        err_ = base + ".err";
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string line = command + " >" + out_ + " 2>" + err_;
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The exit status; -1 when it did not end normally.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void terminate() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    std::string out() const { return testutil::slurp(out_); }
    std::string err() const { return testutil::slurp(err_); }

private:
    pid_t pid_;
    std::string out_;
    std::string err_;
};

// The framed client with its arguments (already quoted for the shell).
inline std::string client(const std::string& args, const std::string& socket = kSocket) {
    return kPython + " " + kClient + " --socket " + shell_quote(socket) + " " + args;
}

inline std::string asNobody(const std::string& command) {
    return "runuser -u nobody -- " + command;
}

// Waits up to ten seconds for something to stand at the path.
inline bool appears(const std::string& path) {
    struct stat st;
    for (int i = 0; i < 1000; ++i) {
        if (::lstat(path.c_str(), &st) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The fixed text of a command without body, as the pages send it.
inline std::string commandRequest(const std::string& name) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<request>  <command value=\"" +
           name + "\" /></request>";
}

// A document parsed from text, for checks of an answer.
class Parsed {
public:
    explicit Parsed(const std::string& text) {
        doc_.Parse(text.c_str());
        if (doc_.Error()) ADD_FAILURE() << "not XML: " << doc_.ErrorDesc() << "\n" << text;
    }
    TiXmlElement* root() { return doc_.RootElement(); }
    std::string attr(const char* name) {
        const char* v = root() ? root()->Attribute(name) : nullptr;
        return v ? v : "(none)";
    }

private:
    TiXmlDocument doc_;
};

}  // namespace webtest
