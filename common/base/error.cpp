/*
 * Collects the message lines and classification of an error and turns them into the text shown to
 * the administrator. Both constructors open a first line, so streaming with << has a line to
 * append to; push() opens another and completes the classification. message() joins the lines, and
 * report() adds advice chosen by the classification. The free functions at the end build internal
 * errors that name a source position.
 */
#include "common/base/error.h"

#include "common/base/Messages.h"
#include "version.h"

error::error() : eclass(0), rep(0), sys(0), supp(0) { lines.emplace_back(); }

error::error(int c, int r, int s, int sp) : eclass(c), rep(r), sys(s), supp(sp) {
    lines.emplace_back();
}

error::~error() = default;

// A value already set wins: (4,1,1,2) pushed with (3,2,2,3) stays (4,1,1,2), while (3,1,0,3)
// pushed with (4,2,2,1) becomes (3,1,2,3).
void error::fill(int c, int r, int s, int sp) {
    if (eclass == 0) eclass = c;
    if (rep == 0) rep = r;
    if (sys == 0) sys = s;
    if (supp == 0) supp = sp;
}

error& error::push(int c, int r, int s, int sp) {
    lines.emplace_back();
    fill(c, r, s, sp);
    return *this;
}

error& error::pushFront(int c, int r, int s, int sp) {
    lines.emplace_front();
    fill(c, r, s, sp);
    return *this;
}

error& error::addFlag(int flag) {
    flags.insert(flag);
    return *this;
}

std::string error::message() const {
    std::string out;
    // Walks from back to front, so the context pushed last is printed first and the original cause
    // below it.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        out += *it;
        out += '\n';
    }
    return out;
}

std::string error::report() const {
    std::string out = message();
    // A user error is about the request itself, so no advice on system state or support follows
    // the message.
    if (eclass == C_USER) return out;
    Messages msg;
    switch (sys) {
        case S_STABLE: out += msg.getMessage("error_sys_stable"); break;
        case S_UNSURE: out += msg.getMessage("error_sys_unsure"); break;
        case S_BROKEN: out += msg.getMessage("error_sys_broken"); break;
        default: break;
    }
    if (rep == R_AGAIN) out += "\n" + msg.getMessage("error_rep_again");
    switch (supp) {
        case SP_NONE: out += "\n" + msg.getMessage("error_supp_none"); break;
        case SP_MAYBE: out += "\n" + msg.getMessage("error_supp_maybe"); break;
        case SP_NEED: out += "\n" + msg.getMessage("error_supp_need"); break;
        default: break;
    }
    return out;
}

const char* error::className(int c) {
    switch (c) {
        case 1: return "repository";
        case 2: return "user";
        case 3: return "internal";
        case 4: return "system";
        case 5: return "dependencies";
        case 6: return "packages";
        default: return "e_class broken";
    }
}

const char* error::className() const { return className(eclass); }

namespace {
// The build maps the source root away from __FILE__, but a compiler cache
// that hands the compiler relative paths leaves "../../" in front: the
// texts name the file from the repository root either way.
std::string from_root(const char* file) {
    std::string s = file ? file : "";
    size_t i = 0;
    while (s.compare(i, 3, "../") == 0 || s.compare(i, 2, "./") == 0) i += s[i] == '.' && s[i + 1] == '/' ? 2 : 3;
    // For "../../common/x.h" the loop skips three characters twice and leaves "common/x.h".
    return s.substr(i);
}
}  // namespace

std::string source_name(const char* file) {
    std::string s = from_root(file);
    auto slash = s.rfind('/');
    auto dot = s.rfind('.');
    // The dot must come after the last slash, or a dot in a directory name would cut the path:
    // "a.b/file" stays whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) s.erase(dot);
    return s;
}

error internal_error_at(const char* file, int line) {
    error e = error::internalError();
    e << "An internal error occured in Orvik Installer " << CADRELLE_VERSION_STRING
      << ", revision " << CADRELLE_REVISION_STRING << ", " << source_name(file)
      << ", line " << line << ".";
    return e;
}

#include "common/base/checked_pointer.h"

void checked_pointer_null(const char* file, int line) {
    error e(3, 1, 0, 3);
    e << "Try of use NULL pointer: " << from_root(file) << ":" << line;
    throw e;
}
