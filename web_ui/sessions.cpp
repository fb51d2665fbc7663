// The session table of the web server child (see sessions.h): the Cookie
// parser, the table with its eviction, ids and CSRF tokens from getrandom.
#include "web_ui/sessions.h"

#include <sys/random.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "httpd/httpd.h"

namespace {

// Ties each request to an entry of an in-memory table through the id in its Cookie header.
// checkSession clears the current key, then finds, creates or adopts an entry and records its key;
// the id and token getters look that key up again on each call, so it must run before them. Login
// state lives in the entries: login clears the flag everywhere before setting one, and an entry
// past its expiry stays in the table until eviction needs room. The adoption window that
// readAdoptableSessionId opens closes at the next checkSession.
std::map<std::string, Session> table;
// The key of the current session in the table; empty for none.
std::string current;
// The backend's announced id, until the first request has been checked.
std::string adoptable;
bool adoptionOpen = false;

void nowTime(int64_t& sec, int64_t& usec) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    sec = tv.tv_sec;
    usec = tv.tv_usec;
}

bool before(int64_t aSec, int64_t aUsec, int64_t bSec, int64_t bUsec) {
    return aSec < bSec || (aSec == bSec && aUsec < bUsec);
}

// getrandom may deliver fewer bytes than asked, so the loop advances by what came. A signal
// interruption is retried and any other error throws, so no caller goes on with a partly filled
// buffer.
void randomBytes(unsigned char* out, size_t n) {
    while (n > 0) {
        ssize_t got = getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw error::systemError() << "getrandom: " << std::strerror(errno);
        }
        out += got;
        n -= static_cast<size_t>(got);
    }
}

std::string newUnusedId() {
    std::string id;
    do id = randomLetters(sessionIdLength);
    while (table.count(id) != 0);
    return id;
}

Session newSession(const std::string& id) {
    Session s;
    s.variables["sessionID"] = id;
    s.csrfToken = randomUuid();
    return s;
}

}  // namespace

std::string randomLetters(size_t n) {
    // A byte below 234 (9 * 26) maps evenly onto the letters; the rest is
    // drawn again.
    std::string out;
    unsigned char buf[64];
    while (out.size() < n) {
        randomBytes(buf, sizeof buf);
        for (unsigned char b : buf)
            if (b < 234 && out.size() < n) out += static_cast<char>('a' + b % 26);
    }
    return out;
}

std::string randomUuid() {
    unsigned char b[16];
    randomBytes(b, sizeof b);
    // The masks keep the random low bits: 0xAB becomes 0x4B here, and 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters,
        // which with the terminator fit the 40-byte buffer in checkCsrfToken.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

void Session::touch() {
    nowTime(expirySec, expiryUsec);
    expirySec += sessionLifetime;
}

bool Session::refresh() {
    int64_t sec, usec;
    nowTime(sec, usec);
    // The comparison is strict: a login touched at second 1000 runs out at 4600, and a call at
    // exactly that moment already logs out.
    if (before(sec, usec, expirySec, expiryUsec)) {
        touch();
        return true;
    }
    authenticated = false;
    return false;
}

void Session::login() {
    for (auto& entry : table) entry.second.authenticated = false;
    authenticated = true;
    touch();
}

int createSession() {
    // A full table still admits a newcomer if a session that is not logged in can go; the second
    // size test catches the case where none could.
    if (table.size() >= maxSessions) evictOldestSession();
    if (table.size() >= maxSessions) return SESSION_TABLE_FULL;
    std::string id = newUnusedId();
    Session s = newSession(id);
    s.touch();
    table.emplace(id, std::move(s));
    current = id;
    return SESSION_OK;
}

int createSession(const char* id) {
    if (table.size() >= maxSessions) evictOldestSession();
    if (table.size() >= maxSessions) return SESSION_TABLE_FULL;
    // emplace would keep an entry already under this id; checkSession calls this only after its
    // lookup failed, so a fresh one is made.
    auto it = table.emplace(id, newSession(id)).first;
    it->second.login();
    current = id;
    return SESSION_ADOPTED;
}

void evictOldestSession() {
    auto candidate = table.end();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->second.authenticated) continue;
        // Strict comparison means that on equal expiry the entry first in key order goes.
        if (candidate == table.end() || before(it->second.expirySec, it->second.expiryUsec,
                                               candidate->second.expirySec, candidate->second.expiryUsec))
            candidate = it;
    }
    if (candidate == table.end()) return;
    if (candidate->first == current) current.clear();
    table.erase(candidate);
}

void renewCurrentSession() {
    auto it = table.find(current);
    if (it == table.end()) return;
    // The session is moved out and its old entry erased before the new one goes in, so the table
    // does not grow. The login flag and expiry carry over unchanged.
    Session s = std::move(it->second);
    table.erase(it);
    std::string id = newUnusedId();
    s.variables["sessionID"] = id;
    s.csrfToken = randomUuid();
    table.emplace(id, std::move(s));
    current = id;
}

int checkSession(const char* cookieHeader) {
    current.clear();
    // Adoption is for the first request after the start only.
    std::string adopt;
    if (adoptionOpen) {
        // The id is taken out even if this request has no cookie or names another session; a later
        // request presenting it gets SESSION_UNKNOWN.
        adopt.swap(adoptable);
        adoptionOpen = false;
    }
    if (cookieHeader == nullptr || *cookieHeader == '\0') {
        int rc = createSession();
        // createSession's SESSION_OK says only that an entry was made, while callers here read it
        // as logged in, so it is translated.
        return rc == SESSION_OK ? SESSION_NOT_LOGGED_IN : rc;
    }
    CookiePairs pairs = parseCookieHeader(cookieHeader);
    auto id = pairs.find("sessionID");
    if (id == pairs.end()) return SESSION_BAD_COOKIE;
    auto it = table.find(id->second);
    if (it == table.end()) {
        if (!adopt.empty() && adopt == id->second) return createSession(adopt.c_str());
        return SESSION_UNKNOWN;
    }
    current = it->first;
    // The stored cookies are replaced whole, so a pair absent from this header disappears. pairs
    // must not be read after the move.
    it->second.variables = std::move(pairs);
    if (it->second.authenticated && it->second.refresh()) return SESSION_OK;
    return SESSION_NOT_LOGGED_IN;
}

bool isLoggedIn(const char* cookieHeader) {
    if (cookieHeader == nullptr) return false;
    CookiePairs pairs = parseCookieHeader(cookieHeader);
    auto id = pairs.find("sessionID");
    if (id == pairs.end()) return false;
    auto it = table.find(id->second);
    if (it == table.end() || !it->second.authenticated) return false;
    int64_t sec, usec;
    nowTime(sec, usec);
    return before(sec, usec, it->second.expirySec, it->second.expiryUsec);
}

Session* currentSession() {
    auto it = table.find(current);
    return it == table.end() ? nullptr : &it->second;
}

const std::string& currentSessionId() {
    static const std::string none;
    return currentSession() != nullptr ? current : none;
}

std::string getCsrfToken() {
    Log(3) << "getCsrfToken: the CSRF token of the current session was read";
    Session* s = currentSession();
    return s != nullptr ? s->csrfToken : std::string();
}

bool checkCsrfToken(handler_arg* arg) {
    char token[40];
    if (httpd_get_var("csrf_token", arg->input.data, arg->input.size, token, sizeof token) < 0) {
        Log(3) << "httpd_get_var(csrf_token, ...) failed";
        return false;
    }
    std::string expected = getCsrfToken();
    // Without a current session the expected token is empty, and an empty posted token would equal
    // it; the first test refuses that case.
    if (expected.empty() || expected != token) {
        Log(3) << "Invalid csrf_token";
        return false;
    }
    return true;
}

void readAdoptableSessionId() {
    adoptable = get_env("CD_WEB_UI_SESSION_ID");
    adoptionOpen = !adoptable.empty();
}

size_t sessionCount() {
    return table.size();
}

void clearSessions() {
    table.clear();
    current.clear();
    adoptable.clear();
    adoptionOpen = false;
}
