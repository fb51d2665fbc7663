#pragma once
// What the server's test hosts share: the server made from the command line
// (every argument goes to httpd_init after the program name "cadrelle"),
// SIGPIPE ignored, and SIGTERM ending the poll loop.
#include <csignal>
#include <cstring>
#include <vector>

#include "httpd/httpd.h"

namespace hostframe {

// Set by SIGTERM: the host's poll loop ends.
inline volatile std::sig_atomic_t stop_requested = 0;

inline void onTerm(int) { stop_requested = 1; }

inline server_ctx* start(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onTerm;
    sigaction(SIGTERM, &sa, nullptr);

    std::vector<const char*> args{"cadrelle"};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    return httpd_init(static_cast<int>(args.size()) - 1, args.data());
}

}  // namespace hostframe
