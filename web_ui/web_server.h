#pragma once
// The web server child's frame: the built-in server on the given port
// (HTTPS with a certificate file), the page URLs and the static files,
// served until the process ends or *stop becomes non-zero.
#include <string>

// Serves until *stop is non-zero (never, when stop is null: the child ends
// by its signal), then frees the server and returns 0. certificate empty:
// plain HTTP, and protocols and ciphers are not passed; an empty protocols
// or ciphers value is the server's default. Start-up failures of the server
// end the process (exit status 1).
int runWebServer(int port, const std::string& certificate, const std::string& protocols,
                 const std::string& ciphers, volatile const char* stop);

