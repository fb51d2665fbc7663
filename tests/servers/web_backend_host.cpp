// Runs the web backend loop (driver::web_ui) as the installer's web mode
// does, with a launcher that starts no web server child, so that the framed
// client of tests/servers drives a real backend over the local socket.
//
// usage: web_backend_host [installer options...]
// The arguments are the installer's own (--source, --target, the proxy,
// --select-release-id ...), parsed as the installer parses them; a
// self-upgrade restart hands them on to the next installer. Environment:
//   CADRELLE_WEB_TIMEOUT      seconds without a request before the backend
//                             ends (the transport's 1800 by default)
//   CADRELLE_WEB_CANCEL_WAIT  seconds cancel waits for the installation (20)
// It writes "web_backend_host: ready" on standard output once the socket
// listens; at the end "web_backend_host: exit" (after exit) or the catalog
// text of webinterface_exit_by_timeout, with exit status 0; a failure of the
// loop prints "web_backend_host: " and its report, exit status 1.
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "installer/download/Downloader.h"
#include "installer/driver/WebDriver.h"
#include "installer/driver/driver.h"
#include "installer/options/InstallerInfo.h"
#include "installer/options/Options.h"
#include "installer/options/ProgramArguments.h"

namespace {

class NoWebServer : public driver::WebServerLauncher {
public:
    pid_t launch() override {
        std::cout << "web_backend_host: ready" << std::endl;
        return 0;
    }
    void stop(pid_t, int) override {}
};

int fromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    set_env("CADRELLE_VERSION", driver::version());
    driver::setArguments(argc, argv);
    try {
        Options& o = Options::instance();
        driver::takeOverSettings(o);
        driver::setupLogFile(std::time(nullptr));
        if (o.debug) Log::file_threshold = 3;
        driver::applyProxy(o.proxy);
        Downloader::setTries(o.downloadTries);
        driver::installTerminationHandlers({SIGINT, SIGHUP});

        driver::WebUiSettings settings;
        settings.timeoutSeconds = fromEnvironment("CADRELLE_WEB_TIMEOUT", settings.timeoutSeconds);
        settings.cancelWaitSeconds = fromEnvironment("CADRELLE_WEB_CANCEL_WAIT", settings.cancelWaitSeconds);
        NoWebServer launcher;
        driver::web_ui(launcher, settings);
        std::cout << "web_backend_host: exit" << std::endl;
        return 0;
    } catch (const WebUiTransport::timeout&) {
        Log(0) << msg(msgkey::webinterface_exit_by_timeout);
        std::cout << msg(msgkey::webinterface_exit_by_timeout) << std::endl;
        return 0;
    } catch (const error& e) {
        std::cout << "web_backend_host: " << e.report() << std::endl;
        return 1;
    }
}
