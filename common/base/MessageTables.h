#pragma once
// The compiled message tables (generated from messages/<locale>/<table>.txt).
namespace msgdata {

struct Pair {
    const char* key;
    const char* text;
};

struct Table {
    const Pair* pairs;  // terminated by {nullptr, nullptr}
    unsigned count;
};

struct LocaleTables {
    const char* dir;  // "en_US", "ar", "de_DE", ...
    Table console;    // usage, wizard and console texts
    Table web;        // web interface texts
    Table errors;     // console error texts
};

extern const LocaleTables locales[];  // locales[0] is English
extern const unsigned locale_count;

}  // namespace msgdata
