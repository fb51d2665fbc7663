#pragma once
// Working mode 2: the installer as the backend of the web interface. It
// listens on the local socket of WebUiTransport, has the web server child
// started, and answers the pages' requests one at a time until told to
// exit or idle for the transport's time-out, installing in the background
// while it keeps answering.
#include <string>
#include <sys/types.h>

#include "installer/web/WebUiTransport.h"

namespace driver {

// Starts and stops the web server child. The backend calls launch once its
// socket listens (the child connects to it) and stop when it ends or
// restarts into a newer installer.
class WebServerLauncher {
public:
    virtual ~WebServerLauncher() = default;
    // The child's process id; 0 when nothing was started.
    virtual pid_t launch() = 0;
    // Ends the child launch started, waiting up to waitMs milliseconds; a
    // failure raises `error`.
    virtual void stop(pid_t pid, int waitMs) = 0;
};

// What the tests shorten or move; the web interface uses the defaults.
struct WebUiSettings {
    int timeoutSeconds = WebUiTransport::defaultTimeout;
    std::string socketPath = WebUiTransport::socketPath;
    // Seconds the cancel command waits for the installation to end.
    int cancelWaitSeconds = 20;
};

// The backend loop. Returns after the exit command; throws
// WebUiTransport::timeout when no request came for the time-out while no
// installation runs. Failures of the wire (and a termination signal during
// the wait) leave as `error`.
void web_ui(WebServerLauncher& launcher, const WebUiSettings& settings = WebUiSettings());

}  // namespace driver
