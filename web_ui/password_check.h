#pragma once
// The login's password check: only the user the web server runs as (in
// practice root) may log in, with that user's system password, checked
// through Linux-PAM.
#include <string>

// The name of the process's real user. Raises a system error when the
// password database has no entry for it.
std::string processUserName();
// Whether login is that name, byte for byte.
bool isProcessUser(const char* login);
// Whether PAM accepts the password for the login: authentication (an empty
// password refused), then the account check (an expired or locked account
// refused). The service is "system-auth" when /etc/pam.d/system-auth
// exists, else "common-auth" when /etc/pam.d/common-auth does, else
// "other". The reason of a refusal goes only to the log, never the
// password. Raises `error` when PAM cannot be started.
bool checkPassword(const char* login, const char* password);
// The service checkPassword uses now.
std::string pamServiceName();
