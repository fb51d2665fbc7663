#pragma once
// The request gate that every page handler calls first: the browser's
// session, a language given in the query, the CSRF token of a form post,
// and the login (the one-time secret, or the login page with the password
// checked through PAM). It answers every request that may not go on.
//
// Login state lives in this process only: the one-time secret, the
// sessions and the per-address count of failed logins, all used on the
// polling thread alone.
#include <string>

struct handler_arg;

// true: an authenticated session, and for a POST the right CSRF token; the
// page goes on. false: the gate has written the whole reply, or there is
// nothing to write yet (a form post whose body has not all arrived).
bool checkAccess(handler_arg* arg);

// true for a request of the POST method.
bool isPost(handler_arg* arg);

// Copies WEB_SECRET into the one-time login secret and removes it from
// the environment, so that nothing started from here sees it.
void readWebSecret();

// The query variable "locale", when there is one, for the backend and
// this process.
void applyQueryLocale(handler_arg* arg);

// After this many failed logins from one address within loginFailureWindow
// seconds, that address's logins are refused without asking PAM until a
// retry time; the wait starts at loginFirstWait and doubles with each
// further refusal up to loginFailureWindow. A good login clears it.
constexpr int loginFailuresAllowed = 5;
constexpr int loginFailureWindow = 15 * 60;
constexpr int loginFirstWait = 60;

// Forgets the secret and the failed logins (tests).
void resetGateState();
