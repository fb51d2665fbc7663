// Launch and stop of the web server child (see WebServerLaunch.h). The
// child runs the web interface's server and never returns into the
// backend's code: whatever ends runWebServer ends the process with
// status 1, which the parent's start check sees.
#include "installer/driver/WebServerLaunch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/Exec.h"
#include "common/system/HostUtils.h"
#include "installer/driver/Reporter.h"
#include "installer/driver/driver.h"
#include "installer/options/Options.h"
#include "web_ui/web_server.h"

namespace driver {

void startWebServer(pid_t& pid) {
    const Options& o = Options::instance();
    const std::string certificate = o.withoutSsl ? std::string() : o.sslCert;
    std::cout.flush();
    std::cerr.flush();
    pid_t child = fork();
    if (child < 0) throw error(0, 0, 0, 0) << "can't fork";
    if (child == 0) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        try {
            runWebServer(webServerPort, certificate, o.sslProtocols, o.sslCiphers, nullptr);
        } catch (const error& e) {
            Log(0) << "Web server: " << e.message();
        } catch (...) {
        }
        _exit(1);
    }
    Log(2) << "DEBUG: web server PID: " << child;
    pid = child;
    sleep(2);
    int status;
    if (waitpid(child, &status, WNOHANG) == child) {
        pid = 0;
        throw error(4, 2, 1, 2) << "Can't start build-in web-server";
    }
    // The child has read the secret; nothing started later may.
    unsetenv("WEB_SECRET");
}

void announceWebInterfaceUrl() {
    const Options& o = Options::instance();
    const bool https = !o.withoutSsl && !o.sslCert.empty();
    // A machine with neither a name of its own nor an address beside
    // loopback is still reachable from itself.
    std::string host = get_host_name();
    if (host.empty()) host = "localhost";
    const std::string url =
        std::string(https ? "https://" : "http://") + host + ":" + std::to_string(webServerPort) + "/";
    if (o.openBrowser && std::getenv("DISPLAY") != nullptr) {
        try {
            execute("xdg-open " + shell_quote(url), false, false);
        } catch (const error& e) {
            Log(2) << "DEBUG: xdg-open: " << e.message();
        }
    }
    if (Reporter::xmlOutput)
        printReport(Reporter(Reporter::STATUS_OK, std::string(), ""));
    else
        Log(0) << boost::format(msg(msgkey::goto_webinterface_url)) % url;
    Log::console_threshold = -1;
}

void launchWebServer(pid_t& pid) {
    startWebServer(pid);
    announceWebInterfaceUrl();
}

bool stopWebServer(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        Log(2) << "DEBUG: web server PID=" << pid << " was stopped.";
    }
    pid = 0;
    return true;
}

namespace {

class ChildLauncher : public WebServerLauncher {
public:
    pid_t launch() override {
        pid_t pid = 0;
        launchWebServer(pid);
        return pid;
    }
    // stopWebServer waits for the child's end itself.
    void stop(pid_t pid, int) override { stopWebServer(pid); }
};

}  // namespace

WebServerLauncher& webServerChild() {
    static ChildLauncher launcher;
    return launcher;
}

}  // namespace driver
