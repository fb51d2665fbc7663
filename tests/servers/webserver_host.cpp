// Test host of the web server child: runWebServer as the child runs it
// (page URLs behind the request gate, the static files), with a stop flag
// that SIGTERM sets, so the host ends cleanly (exit status 0) for the
// sanitizers' checks.
//
// usage: webserver_host [--port N] [--cert PEM] [--protocols LIST] [--ciphers LIST]
//   Without --cert the server speaks plain HTTP. WEB_SECRET and
//   CD_WEB_UI_SESSION_ID are read from the environment as the child reads
//   them; the backend is whatever listens on /tmp/cadrelle_webui_socket
//   (tests/servers/web_stub_backend.py). The log goes to standard error,
//   debug lines included; a test waits for the port to accept.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base/Log.h"
#include "web_ui/web_server.h"

namespace {

volatile char stop_flag = 0;

void onTerm(int) { stop_flag = 1; }

}  // namespace

int main(int argc, char** argv) {
    int port = 8447;
    std::string cert, protocols, ciphers;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--port") port = std::atoi(argv[i + 1]);
        else if (name == "--cert") cert = argv[i + 1];
        else if (name == "--protocols") protocols = argv[i + 1];
        else if (name == "--ciphers") ciphers = argv[i + 1];
        else {
            std::fprintf(stderr, "webserver_host: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onTerm;
    sigaction(SIGTERM, &sa, nullptr);
    // The log's debug lines on standard error, where the tests look for
    // the reasons of refusals (and make sure no password shows).
    Log::console_threshold = 3;
    return runWebServer(port, cert, protocols, ciphers, &stop_flag);
}
