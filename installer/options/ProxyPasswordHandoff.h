#pragma once
// The proxy password's way into an installer this one starts: never on its
// command line, only in the environment variable that the new one's options
// read and remove (Options::PROXY_PASSWORD_ENV).
#include <string>

// Puts the proxy password into the environment for an installer about to be
// started (relaunch, restart) and takes it out again when destroyed. Use it
// right around the start, while no other thread runs.
class ProxyPasswordHandoff {
public:
    explicit ProxyPasswordHandoff(const std::string& password);
    ~ProxyPasswordHandoff();
    ProxyPasswordHandoff(const ProxyPasswordHandoff&) = delete;
    ProxyPasswordHandoff& operator=(const ProxyPasswordHandoff&) = delete;

private:
    bool set_;
};
