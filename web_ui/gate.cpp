// The request gate, the login page and the login by the one-time secret
// (see gate.h).
//
// A login of either kind gives the session a new id and CSRF token (the
// browser gets the new cookie with the reply), so an id handed out before
// the login is worth nothing after it. A password login is counted per
// peer address: repeated failures are refused for a while without a PAM
// call, as PAM may take seconds and the whole server waits while it does.
#include "web_ui/gate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "httpd/httpd.h"
#include "web_ui/backend.h"
#include "web_ui/password_check.h"
#include "web_ui/replies.h"
#include "web_ui/sessions.h"
#include "web_ui/templates.h"
#include "web_ui/web_data.h"

namespace {

std::string loginSecret;

struct FailedLogins {
    int count = 0;
    time_t first = 0;      // the first failure of the window
    time_t retryAt = 0;    // logins refused until then
    int wait = loginFirstWait;
};
std::map<std::string, FailedLogins> failedLogins;
constexpr size_t maxTrackedAddresses = 4096;

const char tooManySessions[] = "Too many sessions.";
const char forbiddenText[] = "You do not have permission to access this document";


std::string peerAddress(handler_arg* arg) {
    const char* a = httpd_get_env(arg, "REMOTE_ADDR");
    return a != nullptr ? a : "";
}

bool isLoopback(const std::string& address) {
    return address.compare(0, 4, "127.") == 0 || address == "::1";
}

// Drops the windows that have run out; when the table is still full, the
// oldest window goes.
void pruneFailedLogins(time_t now) {
    for (auto it = failedLogins.begin(); it != failedLogins.end();) {
        if (now - it->second.first > loginFailureWindow && now >= it->second.retryAt)
            it = failedLogins.erase(it);
        else
            ++it;
    }
    while (failedLogins.size() >= maxTrackedAddresses) {
        auto oldest = failedLogins.begin();
        for (auto it = failedLogins.begin(); it != failedLogins.end(); ++it)
            if (it->second.first < oldest->second.first) oldest = it;
        failedLogins.erase(oldest);
    }
}

bool loginsRefused(const std::string& address) {
    auto it = failedLogins.find(address);
    return it != failedLogins.end() && time(nullptr) < it->second.retryAt;
}

void countFailedLogin(const std::string& address) {
    time_t now = time(nullptr);
    auto it = failedLogins.find(address);
    if (it == failedLogins.end()) {
        pruneFailedLogins(now);
        it = failedLogins.emplace(address, FailedLogins()).first;
    }
    FailedLogins& f = it->second;
    if (f.count == 0 || now - f.first > loginFailureWindow) {
        f = FailedLogins();
        f.first = now;
    }
    if (++f.count >= loginFailuresAllowed) {
        f.retryAt = now + f.wait;
        Log(1) << "Warning: " << f.count << " failed logins to the web interface from " << address
               << "; logins from there are refused for " << f.wait << " s";
        f.wait = f.wait * 2 > loginFailureWindow ? loginFailureWindow : f.wait * 2;
    }
}

// A form variable of the body, cut to size - 1 bytes and trimmed; empty
// when absent.
std::string formVar(handler_arg* arg, const char* name, int size) {
    std::string value;
    formField(arg, name, static_cast<size_t>(size), value);
    trim_in_place(&value[0]);
    return std::string(value.c_str());
}

void loginVars(TemplateVars& vars, const std::string& login) {
    setCommonTemplateVars(vars);
    languageSelector(vars["language_selector"], true);
    vars["current_login"] = escapeTemplateValue(login);
    vars["current_password"] = "";
    vars["csrf_token"] = "";
    vars["login_throttled"] = "";
}

void renderLoginPage(handler_arg* arg, const WebTemplate& tmpl, TemplateVars& vars) {
    replyHtmlHeadWithCookie(arg, currentSessionId());
    send_html_chunk(arg, tmpl, vars);
    replyEnd(arg);
}

// The session logs in under a new id, the only authenticated one.
void logIn() {
    renewCurrentSession();
    currentSession()->login();
}

bool loginBySecret(handler_arg* arg) {
    const char* query = httpd_get_env(arg, "QUERY_STRING");
    if (loginSecret.empty() || query == nullptr) return false;
    char secret[256];
    if (httpd_get_var("secret", query, static_cast<int>(std::strlen(query)), secret, sizeof secret) <= 0)
        return false;
    if (loginSecret != secret) return false;
    // Good for one login only.
    loginSecret.clear();
    logIn();
    Log(2) << "Web interface: logged in by the one-time secret from " << peerAddress(arg);
    replyRedirectWithCookie(arg, currentPageUrl(), currentSessionId());
    return true;
}

void loginPage(handler_arg* arg) {
    TemplateVars vars;
    if (!isPost(arg)) {
        loginVars(vars, processUserName());
        renderLoginPage(arg, webtmpl::login, vars);
        return;
    }
    std::string locale = formVar(arg, "login_locale", 20);
    std::string login = formVar(arg, "login", 1024);
    std::string password = formVar(arg, "password", 1024);
    const std::string address = peerAddress(arg);

    // The language selector posts the form on change: switch this process's
    // language and show the form again, with the login name and without the
    // password. The backend learns the language at the login.
    if (!locale.empty() && before_first_dot(locale) != before_first_dot(Messages().getLocale())) {
        Messages().setLocale(locale);
        loginVars(vars, login);
        renderLoginPage(arg, webtmpl::login, vars);
        return;
    }

    bool refused = loginsRefused(address);
    // Without TLS the password crosses the network in the clear: only a
    // browser on this machine may send it.
    bool plainRemote = httpd_get_env(arg, "HTTPS") == nullptr && !isLoopback(address);
    bool ok = false;
    if (refused) {
        Log(1) << "Warning: web interface login from " << address << " refused: too many failed logins";
    } else if (plainRemote) {
        Log(1) << "Warning: web interface login from " << address << " refused: password login over plain "
               << "HTTP is accepted from this machine only";
    } else {
        ok = !login.empty() && isProcessUser(login.c_str()) && checkPassword(login.c_str(), password.c_str());
        if (!ok) countFailedLogin(address);
    }
    std::fill(password.begin(), password.end(), '\0');
    if (ok) {
        failedLogins.erase(address);
        logIn();
        Log(2) << "Web interface: " << login << " logged in from " << address;
        if (!locale.empty()) sendSetLocale(locale.c_str());
        replyHtmlHeadWithCookie(arg, currentSessionId());
        replyRefreshToSummary(arg);
        return;
    }
    loginVars(vars, login);
    if (refused) vars["login_throttled"] = "yes";
    renderLoginPage(arg, webtmpl::login_failed, vars);
}

}  // namespace

void readWebSecret() {
    const char* secret = std::getenv("WEB_SECRET");
    if (secret == nullptr || *secret == '\0') return;
    loginSecret = secret;
    unsetenv("WEB_SECRET");
}

void resetGateState() {
    loginSecret.clear();
    failedLogins.clear();
}

void applyQueryLocale(handler_arg* arg) {
    const char* query = httpd_get_env(arg, "QUERY_STRING");
    if (query == nullptr) return;
    char locale[20];
    if (httpd_get_var("locale", query, static_cast<int>(std::strlen(query)), locale, sizeof locale) > 0)
        sendSetLocale(locale);
}

bool checkAccess(handler_arg* arg) {
    if (arg->flags & ARG_CONNECTION_ERROR) return false;
    if (isPost(arg) && (arg->flags & ARG_MORE_POST_DATA)) return false;
    try {
        switch (checkSession(httpd_get_header(arg, "Cookie"))) {
            case SESSION_OK:
                applyQueryLocale(arg);
                if (!isPost(arg) || checkCsrfToken(arg)) return true;
                replyForbidden(arg, forbiddenText);
                return false;
            case SESSION_UNKNOWN:
            case SESSION_BAD_COOKIE:
                if (createSession() != SESSION_OK) {
                    replyErrorPage(arg, tooManySessions);
                    return false;
                }
                break;
            case SESSION_NOT_LOGGED_IN:
                break;
            case SESSION_ADOPTED:
                replyRedirectWithCookie(arg, currentPageUrl(), currentSessionId());
                applyQueryLocale(arg);
                return false;
            default:
                replyErrorPage(arg, tooManySessions);
                return false;
        }
        if (loginBySecret(arg))
            applyQueryLocale(arg);
        else
            loginPage(arg);
    } catch (const error& e) {
        // PAM that cannot start, a user without an entry: the browser sees
        // the text, the server goes on.
        Log(1) << "Error: " << e.message();
        replyErrorPage(arg, e.message());
    }
    return false;
}

bool isPost(handler_arg* arg) {
    const char* method = httpd_get_env(arg, "REQUEST_METHOD");
    return method != nullptr && std::strcmp(method, "POST") == 0;
}
