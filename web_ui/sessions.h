#pragma once
// The web server child's sessions: one per browser, named by the cookie
// "sessionID", in a table of at most 32 entries. At most one session is
// logged in at a time: a login anywhere logs every other browser out.
//
// The table, the current session and the adoptable id are plain process
// state: the page handlers run one call at a time on the child's polling
// thread, and nothing else touches them. The current session is the entry
// of the request being handled; it is set by checkSession and the two
// createSession forms and stays valid until the table next changes.
//
// Ids are 24 lower-case letters and CSRF tokens random UUIDs in text form,
// both from the kernel's cryptographic generator (getrandom).
#include <cstdint>
#include <map>
#include <string>

#include "web_ui/cookies.h"

struct handler_arg;


struct Session {
    // The browser's cookies as its last request sent them; a new session
    // holds only "sessionID".
    CookiePairs variables;
    // Logged in, and the login has not run out.
    bool authenticated = false;
    // Valid until this moment of the system clock.
    int64_t expirySec = 0;
    int64_t expiryUsec = 0;
    // What every form post of this session carries back as csrf_token.
    std::string csrfToken;

    // Expiry := now + sessionLifetime.
    void touch();
    // true, and the expiry moved on, while the login holds; otherwise the
    // session is logged out (it stays in the table) and false.
    bool refresh();
    // This session becomes the only authenticated one.
    void login();
};

constexpr int sessionLifetime = 3600;  // seconds, sliding while logged in
constexpr size_t maxSessions = 32;
constexpr size_t sessionIdLength = 24;

// checkSession's results.
enum SessionCheck {
    SESSION_OK = 0,            // an authenticated session whose login holds
    SESSION_UNKNOWN = 2,       // the cookie's id is not in the table
    SESSION_NOT_LOGGED_IN = 3, // not logged in, run out, or made anew (no Cookie header)
    SESSION_BAD_COOKIE = 4,    // no usable sessionID pair in the header
    SESSION_TABLE_FULL = 5,    // a session was to be made and the table is full
    SESSION_ADOPTED = 6,       // the backend's announced id: made and logged in
};


// Finds the session of the Cookie header (may be null) and makes it the
// current one; a request without a header gets a new session.
int checkSession(const char* cookieHeader);
// A new session, not logged in: SESSION_OK, or SESSION_TABLE_FULL when
// the table is full and no entry can be evicted.
int createSession();
// The adopted session under the given id, logged in: SESSION_ADOPTED or
// SESSION_TABLE_FULL.
int createSession(const char* id);
// Removes the session that is not logged in and expires first; a logged-in
// session is never evicted. Removes nothing when every entry is logged in.
void evictOldestSession();
// At a login: the current session gets a new id and a new CSRF token under
// which it is kept, and the old entry goes, so an id handed out before the
// login (or planted by someone else) is worth nothing after it.
void renewCurrentSession();

// Whether the Cookie header (may be null) names a logged-in session whose
// login holds; changes nothing (no session is made, none becomes current,
// no expiry moves), for requests that pass no gate.
bool isLoggedIn(const char* cookieHeader);

// The current session, or null.
Session* currentSession();
// The current session's id; empty when there is none.
const std::string& currentSessionId();
// The current session's CSRF token.
std::string getCsrfToken();
// Whether the request's form body carries the current session's token.
bool checkCsrfToken(handler_arg* arg);

// The id the backend announced in CD_WEB_UI_SESSION_ID, taken at start:
// the first request checked afterwards may adopt it, no later one.
void readAdoptableSessionId();

// n lower-case letters, uniformly, from getrandom.
std::string randomLetters(size_t n);
// A random (version 4) UUID in lower-case text form.
std::string randomUuid();

// The number of sessions, and an empty table (tests).
size_t sessionCount();
void clearSessions();
