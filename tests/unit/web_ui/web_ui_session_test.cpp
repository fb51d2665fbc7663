// The session table in process: the Cookie parser's table of headers, the
// results of checkSession, eviction that never pushes the logged-in session
// out, one-shot adoption, a new id at login, and the forms of ids and
// tokens. Expiry over the real clock is in tests/blackbox/web_ui_gate_test.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "unit/web_ui/reply_sink.h"
#include "web_ui/sessions.h"

namespace {

// The session table, the current session and the adoptable id are shared by the whole process, so
// each test starts from and leaves behind an empty table. The environment variable is removed as
// well, since AdoptionOnce sets it and a leftover value could reach another test.
class WebSessions : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("CD_WEB_UI_SESSION_ID");
        clearSessions();
    }
    void TearDown() override {
        unsetenv("CD_WEB_UI_SESSION_ID");
        clearSessions();
    }
    // A new session, logged in; its id.
    std::string loggedIn() {
        // A missing header creates a session and makes it the current one. Renewing follows before
        // the login, and the id is read last, because renewCurrentSession replaces it and the
        // earlier id would no longer be known.
        EXPECT_EQ(checkSession(nullptr), SESSION_NOT_LOGGED_IN);
        renewCurrentSession();
        currentSession()->login();
        return currentSessionId();
    }
};

// The form of a generated id: exactly sessionIdLength characters, all of them small letters from a
// to z.
bool isSessionId(const std::string& id) {
    if (id.size() != sessionIdLength) return false;
    for (char c : id)
        if (c < 'a' || c > 'z') return false;
    return true;
}

// Pairs are separated by semicolons and split at the first '=', so "sessionID=a=b" gives the value
// "a=b". A part that cannot be used is skipped without losing the pairs after it.
TEST(WebCookieParser, Headers) {
    struct Case {
        const char* label;
        const char* header;
        CookiePairs expected;
    };
    // One character over the limit, next to a value exactly at it: the longer one is dropped and
    // the sessionID after it is still read.
    const std::string longValue(maxCookieValue + 1, 'v');
    const std::string longestValue(maxCookieValue, 'v');
    // The table holds bare pointers, so these built headers need names of their own; the text of a
    // temporary would be gone before the loop reads it.
    const std::string overLong = "a=" + longValue + "; sessionID=x";
    const std::string longest = "sessionID=" + longestValue;
    const Case cases[] = {
        {"one pair", "sessionID=abc", {{"sessionID", "abc"}}},
        {"blanks and tabs before names", " \ta=1;  \tsessionID=abc", {{"a", "1"}, {"sessionID", "abc"}}},
        {"a bare word is skipped", "theme; sessionID=abc", {{"sessionID", "abc"}}},
        {"a trailing semicolon and blank", "sessionID=abc; ", {{"sessionID", "abc"}}},
        {"an empty name is skipped", "=1; sessionID=abc", {{"sessionID", "abc"}}},
        {"a later pair replaces an earlier one", "sessionID=a; sessionID=b", {{"sessionID", "b"}}},
        {"the value keeps its '='", "sessionID=a=b", {{"sessionID", "a=b"}}},
        {"an empty value", "sessionID=", {{"sessionID", ""}}},
        {"a value ends at a line end", "sessionID=abc\r\nX: y", {{"sessionID", "abc"}}},
        {"an over-long value is skipped", overLong.c_str(), {{"sessionID", "x"}}},
        {"the longest value is kept", longest.c_str(), {{"sessionID", longestValue}}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseCookieHeader(c.header), c.expected) << c.label;
    // A request without a Cookie header arrives as a null pointer and gives no pairs.
    EXPECT_TRUE(parseCookieHeader(nullptr).empty());
}

// Walks through the results in the order that builds up the table. A missing or empty header makes
// a new session, while a header that is there but names no known session makes none.
TEST_F(WebSessions, CheckResults) {
    EXPECT_EQ(checkSession(nullptr), SESSION_NOT_LOGGED_IN) << "no header: a new session";
    const std::string fresh = currentSessionId();
    EXPECT_TRUE(isSessionId(fresh)) << fresh;
    EXPECT_EQ(checkSession(""), SESSION_NOT_LOGGED_IN) << "an empty header: a new session";
    // The two calls without an id made a session each; neither picked up the other's.
    EXPECT_EQ(sessionCount(), 2u);

    EXPECT_EQ(checkSession(("sessionID=" + fresh).c_str()), SESSION_NOT_LOGGED_IN) << "known, not logged in";
    EXPECT_EQ(currentSessionId(), fresh);
    EXPECT_EQ(checkSession("sessionID=nosuchsessionnosuchsessio"), SESSION_UNKNOWN);
    // After an unknown id there is no current session at all, so code that runs next must not use
    // the pointer without looking at the result.
    EXPECT_EQ(currentSession(), nullptr);
    // Cookies were sent but no sessionID is among them, which is a different result from an empty
    // header.
    EXPECT_EQ(checkSession("theme=dark"), SESSION_BAD_COOKIE);

    const std::string id = loggedIn();
    // The header with a=1 must stay last, because the check after the loop expects that cookie in
    // the session's variables.
    for (const std::string& header : {"sessionID=" + id, "theme; sessionID=" + id + "; ", "a=1;sessionID=" + id}) {
        EXPECT_EQ(checkSession(header.c_str()), SESSION_OK) << header;
        EXPECT_EQ(currentSessionId(), id);
    }
    EXPECT_EQ(currentSession()->variables.at("a"), "1") << "the browser's cookies as sent last";
}

// A second login takes the login away from the first session but leaves its entry in the table:
// the first id gives SESSION_NOT_LOGGED_IN and not SESSION_UNKNOWN.
TEST_F(WebSessions, OneLoggedInSession) {
    const std::string first = loggedIn();
    const std::string second = loggedIn();
    EXPECT_NE(first, second);
    EXPECT_EQ(checkSession(("sessionID=" + first).c_str()), SESSION_NOT_LOGGED_IN);
    EXPECT_EQ(checkSession(("sessionID=" + second).c_str()), SESSION_OK);
}

// Renewing moves the current session to a new id and token instead of adding a second entry, so
// the count stays at 1. The sessionID among the session's variables has to follow, or it would
// still hold the old id.
TEST_F(WebSessions, LoginRenewsIdAndToken) {
    EXPECT_EQ(checkSession(nullptr), SESSION_NOT_LOGGED_IN);
    const std::string before = currentSessionId();
    const std::string tokenBefore = getCsrfToken();
    renewCurrentSession();
    currentSession()->login();
    EXPECT_NE(currentSessionId(), before);
    EXPECT_NE(getCsrfToken(), tokenBefore);
    EXPECT_EQ(currentSession()->variables.at("sessionID"), currentSessionId());
    EXPECT_EQ(sessionCount(), 1u) << "the old entry is gone";
    EXPECT_EQ(checkSession(("sessionID=" + before).c_str()), SESSION_UNKNOWN) << "a planted id is worth nothing";
}

TEST_F(WebSessions, EvictionSparesTheLoggedInSession) {
    const std::string id = loggedIn();
    // Together with the logged-in session this makes 41, enough to reach the limit; the equality
    // after the loop would fail if maxSessions were ever raised above that. The logged-in session
    // is the oldest one in the table.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(checkSession(nullptr), SESSION_NOT_LOGGED_IN) << i;
        EXPECT_LE(sessionCount(), maxSessions);
    }
    EXPECT_EQ(sessionCount(), maxSessions);
    EXPECT_EQ(checkSession(("sessionID=" + id).c_str()), SESSION_OK);
}

TEST_F(WebSessions, EvictionTakesTheEarliestExpiry) {
    // Sessions that are not logged in keep the expiry of their making: the
    // first made goes first, wherever its id falls in the table's order.
    checkSession(nullptr);
    const std::string first = currentSessionId();
    checkSession(nullptr);
    const std::string second = currentSessionId();
    // Starts at 2 because two sessions exist already; the table is then exactly full and nothing
    // has been pushed out yet.
    for (size_t i = 2; i < maxSessions; ++i) checkSession(nullptr);
    // If this request extended the life of the first session, the second would be the one to go
    // below.
    EXPECT_EQ(checkSession(("sessionID=" + first).c_str()), SESSION_NOT_LOGGED_IN) << "a request moves nothing";
    // One session more than fits: the count stays at the limit, the first is gone and the second
    // is still known.
    checkSession(nullptr);
    EXPECT_EQ(sessionCount(), maxSessions);
    EXPECT_EQ(checkSession(("sessionID=" + first).c_str()), SESSION_UNKNOWN);
    EXPECT_EQ(checkSession(("sessionID=" + second).c_str()), SESSION_NOT_LOGGED_IN);
}

TEST_F(WebSessions, AdoptionOnce) {
    const char* id = "adoptedsessionidadoptedx";
    setenv("CD_WEB_UI_SESSION_ID", id, 1);
    // Takes the announced id from the environment, so it has to run after setenv, and again after
    // each clearSessions below.
    readAdoptableSessionId();
    const std::string header = std::string("sessionID=") + id;
    // The announced id becomes a logged-in session under the same id, with no login in between.
    // The same header then gives SESSION_OK, as the session is now an ordinary entry.
    EXPECT_EQ(checkSession(header.c_str()), SESSION_ADOPTED);
    EXPECT_TRUE(currentSession()->authenticated);
    EXPECT_EQ(currentSessionId(), id);
    EXPECT_EQ(checkSession(header.c_str()), SESSION_OK);

    // Only the first request after the start may adopt.
    clearSessions();
    readAdoptableSessionId();
    // A request without a cookie uses up the chance, so the right id comes too late on the next
    // line.
    EXPECT_EQ(checkSession(nullptr), SESSION_NOT_LOGGED_IN);
    EXPECT_EQ(checkSession(header.c_str()), SESSION_UNKNOWN);
    // And an id that is not the announced one is not adopted.
    clearSessions();
    readAdoptableSessionId();
    EXPECT_EQ(checkSession("sessionID=someoneelsesidsomeoneelse"), SESSION_UNKNOWN);
}

TEST_F(WebSessions, IdsAndTokens) {
    std::set<std::string> ids, tokens;
    for (int round = 0; round < 4; ++round) {
        // Clearing between rounds gives four full tables of fresh sessions without any eviction.
        clearSessions();
        for (size_t i = 0; i < maxSessions; ++i) {
            checkSession(nullptr);
            ids.insert(currentSessionId());
            tokens.insert(getCsrfToken());
        }
    }
    // A set drops duplicates, so its size equals the number of draws only if no id came twice; the
    // same holds for the tokens.
    EXPECT_EQ(ids.size(), 4 * maxSessions);
    EXPECT_EQ(tokens.size(), 4 * maxSessions);
    for (const std::string& t : tokens) {
        // The form of a random UUID: 32 hex digits in small letters and four dashes at 8, 13, 18
        // and 23, with the version digit 4 at position 14.
        ASSERT_EQ(t.size(), 36u) << t;
        for (size_t i = 0; i < t.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23)
                EXPECT_EQ(t[i], '-') << t;
            else
                EXPECT_TRUE(std::strchr("0123456789abcdef", t[i]) != nullptr) << t;
        }
        EXPECT_EQ(t[14], '4') << t;
    }
    // Every letter turns up: the draw is over the whole alphabet.
    std::set<char> letters;
    for (const std::string& id : ids) letters.insert(id.begin(), id.end());
    EXPECT_EQ(letters.size(), 26u);
}

TEST_F(WebSessions, CsrfToken) {
    EXPECT_EQ(checkSession(nullptr), SESSION_NOT_LOGGED_IN);
    // Read before loggedIn makes its own session, so this token belongs to a session that is still
    // in the table but is not the current one.
    const std::string other = getCsrfToken();
    const std::string id = loggedIn();
    const std::string mine = getCsrfToken();
    struct Case {
        const char* label;
        std::string body;
        bool accepted;
    };
    // The token has to match in full and belong to the current session: the right token with one
    // more character is refused just like one from another session.
    const Case cases[] = {
        {"the session's token", "a=1&csrf_token=" + mine, true},
        {"no token", "a=1", false},
        {"an empty token", "csrf_token=", false},
        {"another session's token", "csrf_token=" + other, false},
        {"the token with more after it", "csrf_token=" + mine + "0", false},
    };
    testutil::ReplySink sink;
    for (const Case& c : cases) {
        // The argument wants a writable buffer, so the constant body is copied, and the copy lives
        // until the check is done.
        std::string body = c.body;
        handler_arg* arg = sink.arg();
        arg->input.data = &body[0];
        arg->input.size = static_cast<int>(body.size());
        // The same argument serves all the cases, so the read position must go back to the start
        // for each body.
        arg->input.used = 0;
        EXPECT_EQ(checkCsrfToken(arg), c.accepted) << c.label;
    }
}

}  // namespace
