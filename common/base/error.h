#pragma once
// The one exception type of the installer. Thrown by value, caught by
// reference. Catchers add context with push() and rethrow the same object.
#include <deque>
#include <set>
#include <sstream>
#include <string>

class error {
public:
    enum e_class { C_UNSET = 0, C_REPOSITORY = 1, C_USER = 2, C_INTERNAL = 3,
                   C_SYSTEM = 4, C_DEPENDENCIES = 5, C_PACKAGES = 6 };
    enum e_rep { R_UNSET = 0, R_NONE = 1, R_AGAIN = 2 };
    enum e_sys { S_UNSET = 0, S_STABLE = 1, S_UNSURE = 2, S_BROKEN = 3 };
    enum e_supp { SP_UNSET = 0, SP_NONE = 1, SP_MAYBE = 2, SP_NEED = 3 };
    // Flags read by the top-level handlers. FLAG_CANCELED marks the stop
    // that a termination request raises: code that catches an error to try
    // something else must let it through (see canceled()).
    enum { FLAG_LOGGED = 0, FLAG_EXPECTED_END = 1, FLAG_CANCELED = 2 };

    error();
    error(int eclass, int rep, int sys, int supp);

    // The frequent classifications, named by what they tell the
    // administrator; the numbers underneath are those of the constructor.
    // The system refused a step; nothing changed; support may help (4,1,1,2).
    static error systemError() { return error(C_SYSTEM, R_NONE, S_STABLE, SP_MAYBE); }
    // A step on the system failed half-way: its state is unsure, and running
    // again may finish it (4,2,2,2).
    static error unsureSystemError() { return error(C_SYSTEM, R_AGAIN, S_UNSURE, SP_MAYBE); }
    // The administrator's request or input is wrong; support may help (2,1,1,2).
    static error userError() { return error(C_USER, R_NONE, S_STABLE, SP_MAYBE); }
    // A request refused as it stands, which support cannot change (2,1,1,1).
    static error refusedRequest() { return error(C_USER, R_NONE, S_STABLE, SP_NONE); }
    // The update source failed us (a file missing or unreadable); support
    // may help (1,1,1,2).
    static error repositoryError() { return error(C_REPOSITORY, R_NONE, S_STABLE, SP_MAYBE); }
    // The catalog or a patch list says what this installer cannot do or
    // read: only its publisher can mend it (1,1,1,3).
    static error catalogError() { return error(C_REPOSITORY, R_NONE, S_STABLE, SP_NEED); }
    // A fault of the installer itself (3,1,1,3).
    static error internalError() { return error(C_INTERNAL, R_NONE, S_STABLE, SP_NEED); }

    error(const error&) = default;
    error& operator=(const error&) = default;
    virtual ~error();

    template <class T>
    error& operator<<(const T& value) {
        std::ostringstream os;
        os << value;
        lines.back() += os.str();
        return *this;
    }

    error& push(int eclass, int rep, int sys, int supp);
    error& pushFront(int eclass, int rep, int sys, int supp);
    error& addFlag(int flag);
    bool hasFlag(int flag) const { return flags.count(flag) != 0; }
    // The administrator's cancel, never a failure to work around.
    bool canceled() const { return hasFlag(FLAG_CANCELED); }

    std::string message() const;
    std::string report() const;
    const char* className() const;
    static const char* className(int eclass);

    std::deque<std::string> lines;
    int eclass;
    int rep;
    int sys;
    int supp;
    std::set<int> flags;

private:
    void fill(int c, int r, int s, int sp);
};

// error::internalError() with the internal-error text naming the source file and line.
error internal_error_at(const char* file, int line);
#define CD_INTERNAL_ERROR() ::internal_error_at(__FILE__, __LINE__)

// The source path without its extension, as the internal-error text names it.
std::string source_name(const char* file);
