#pragma once
// The yum script: a small Python program, carried inside the executable,
// through which the installer lets yum resolve and carry out transactions
// (yum offers those only to Python programs). Its command line, output and
// exit codes are described at the top of data/yum_script/yum_install.py.
#include <string>

namespace yum_script {

// Where the installer writes the script before it runs it.
extern const char* const kPath;  // "/usr/local/orp/bin/yum_install"

// The script's text as carried.
std::string text();

// Writes the script to path (replacing any file there atomically), owner
// only: root runs it, nobody else may change or read it.
void writeTo(const std::string& path);

// Exit codes of the script.
enum exit_code_t { kExitOk = 0, kExitFailure = 1, kExitNoRepos = 2 };

}  // namespace yum_script
