#pragma once
// The backend's side of the web server child: start it, tell the user
// where to point the browser, stop it. Web mode gives the loop
// webServerChild() as its launcher.
#include <sys/types.h>

#include "installer/driver/WebDriver.h"

namespace driver {

constexpr int webServerPort = 8447;

// Forks the child, which serves until SIGTERM (runWebServer with the
// certificate, SSL protocols and ciphers of Options); pid is set. The child
// counts as started when it still runs 2 s after the fork; otherwise
// `error` "Can't start build-in web-server". Once it runs, WEB_SECRET is
// removed from this process's environment: a child started again cannot
// take the same secret.
void startWebServer(pid_t& pid);
// The URL on the console (or the status document in XML output mode), the
// browser opened when asked for and a display exists; then the console is
// silenced for the rest of web mode.
void announceWebInterfaceUrl();
// startWebServer, then announceWebInterfaceUrl.
void launchWebServer(pid_t& pid);
// SIGTERM to the child and a wait for its end; pid becomes 0. true.
bool stopWebServer(pid_t& pid);

// The launcher of the real child: launchWebServer and stopWebServer.
WebServerLauncher& webServerChild();

// Owns the id of a child that startWebServer forked, outside the loop:
// destroying it stops the child.
class WebServerPid {
public:
    WebServerPid() = default;
    ~WebServerPid() {
        if (pid_ > 0) stopWebServer(pid_);
    }
    WebServerPid(const WebServerPid&) = delete;
    WebServerPid& operator=(const WebServerPid&) = delete;
    pid_t& pid() { return pid_; }

private:
    pid_t pid_ = 0;
};

}  // namespace driver
