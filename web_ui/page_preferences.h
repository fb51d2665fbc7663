#pragma once
// "/preferences.html": where the installation files come from (the official
// server, a mirror or local media), where downloads are kept, the proxy
// with its authentication, and the interface's language. The backend owns
// and checks the values (get_preferences, set_preferences); the page shows
// its answer, with an error text at each refused field.
//
// The stored proxy password never comes into the page: its field is always
// empty, and an empty field posted back keeps the stored password.
#include <string>

struct handler_arg;
class TiXmlElement;

struct PreferencesForm {
    bool valid = true;
    int sourceType = 0;  // 0 official server, 1 mirror, 2 local media
    bool sourceLocked = false;
    std::string mirrorUrl;
    bool mirrorValid = true;
    std::string mirrorError;
    std::string sourcePath;
    bool sourcePathValid = true;
    std::string sourcePathError;
    std::string targetPath;
    bool targetPathValid = true;
    std::string targetPathError;
    bool useProxy = false;
    std::string proxyHost;
    std::string proxyPort;
    bool proxyValid = true;
    std::string proxyError;
    bool proxyAuth = false;
    std::string proxyUser;
    std::string proxyPassword;
    bool proxyAuthValid = true;
    std::string proxyAuthError;
    // The backend holds a password (it never sends the password itself).
    bool proxyPasswordSet = false;
};

void handlePreferences(handler_arg* arg);

// The backend's `preferences` element into the form. Error blocks are
// escaped here: they are the backend's text.
void readPreferences(const TiXmlElement* preferences, PreferencesForm& form);
// "mirror" 1, "local" 2, anything else 0.
int sourceTypeFromForm(const std::string& value);
// The set_preferences request document, with its XML declaration and a
// closing line feed.
std::string setPreferencesRequest(const PreferencesForm& form);
