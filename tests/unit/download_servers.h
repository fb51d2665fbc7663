#pragma once
// Loopback servers for the download tests: the HTTP/HTTPS server and the FTP
// server of tests/servers, and tinyproxy with Basic authentication. Each runs
// as a child process for the life of the object; the tests run inside the
// private namespaces of nsrun.sh, so ports and files stay there.
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "unit/test_files.h"

namespace testsrv {

using testutil::slurp;
using testutil::spit;

inline bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

inline int run(const std::string& command) { return std::system(command.c_str()); }

// True inside nsrun.sh: /tmp is the namespace's own tmpfs and /etc an
// overlay, so a test may mount there and change the CA bundle.
inline bool inTestNamespace() {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    bool tmp = false, etc = false;
    while (std::getline(in, line)) {
        if (line.find(" /tmp ") != std::string::npos && line.find("nsrun-tmp") != std::string::npos) tmp = true;
        if (line.find(" /etc ") != std::string::npos && line.find(" - overlay ") != std::string::npos) etc = true;
    }
    return tmp && etc;
}

inline int freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

inline bool portOpen(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

class Process {
public:
    Process() = default;
    explicit Process(const std::vector<std::string>& argv) { start(argv); }
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void start(const std::vector<std::string>& argv) {
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

inline int waitForPortFile(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        if (exists(path)) return std::stoi(slurp(path));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("server did not start: " + path);
}

inline std::string serverScript(const char* name) {
    return std::string(CADRELLE_SOURCE_DIR) + "/tests/servers/" + name;
}

// The HTTP server (HTTPS with a certificate and key) over a document root.
class HttpServer {
public:
    HttpServer(const std::string& dir, const std::string& cert = "", const std::string& key = "")
        : root(dir + "/root"), log(dir + "/access.log"), portFile_(dir + "/port") {
        run("mkdir -p '" + root + "'");
        std::vector<std::string> argv = {"/usr/bin/python3", serverScript("http_server.py"), "--root", root,
                                         "--port-file", portFile_, "--log", log};
        if (!cert.empty()) {
            argv.push_back("--tls");
            argv.push_back(cert);
            argv.push_back(key);
        }
        proc_.start(argv);
        port = waitForPortFile(portFile_);
        scheme = cert.empty() ? "http" : "https";
    }
    std::string url(const std::string& path = "") const {
        return scheme + "://127.0.0.1:" + std::to_string(port) + "/" + path;
    }
    void put(const std::string& name, const std::string& content) const {
        const std::string path = root + "/" + name;
        run("mkdir -p \"$(dirname '" + path + "')\"");
        spit(path, content);
    }
    // The request lines seen so far ("GET /path 200 user").
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::istringstream in(slurp(log));
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }
    void clearLog() const { spit(log, ""); }

    std::string root;
    std::string log;
    std::string scheme;
    int port = 0;

private:
    std::string portFile_;
    Process proc_;
};

class FtpServer {
public:
    explicit FtpServer(const std::string& dir) : root(dir + "/root"), portFile_(dir + "/port") {
        run("mkdir -p '" + root + "'");
        proc_.start({"/usr/bin/python3", serverScript("ftp_server.py"), "--root", root, "--port-file", portFile_});
        port = waitForPortFile(portFile_);
    }
    std::string url(const std::string& path = "") const {
        return "ftp://127.0.0.1:" + std::to_string(port) + "/" + path;
    }
    void put(const std::string& name, const std::string& content) const { spit(root + "/" + name, content); }

    std::string root;
    int port = 0;

private:
    std::string portFile_;
    Process proc_;
};

// tinyproxy on the loopback, asking for Basic authentication.
class Proxy {
public:
    Proxy(const std::string& dir, const std::string& user, const std::string& password)
        : log(dir + "/tinyproxy.log") {
        run("mkdir -p '" + dir + "'");
        port = freePort();
        const std::string conf = dir + "/tinyproxy.conf";
        spit(conf, "Port " + std::to_string(port) +
                            "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 20\n"
                            "BasicAuth " + user + " " + password + "\nLogFile \"" + log +
                            "\"\nLogLevel Connect\n");
        proc_.start({"/usr/bin/tinyproxy", "-d", "-c", conf});
        for (int i = 0; i < 200 && !portOpen(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!portOpen(port)) throw std::runtime_error("tinyproxy did not start");
    }
    std::string log;
    int port = 0;

private:
    Process proc_;
};

// A self-signed certificate for 127.0.0.1, made with openssl.
inline void makeCertificate(const std::string& cert, const std::string& key) {
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                            " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                            "' >/dev/null 2>&1";
    if (run(cmd) != 0) throw std::runtime_error("openssl failed");
}

}  // namespace testsrv
