/*
 * Splits version texts of the form [E:]V[-R] and orders them under two rule sets, the class of the
 * left operand deciding which. The rpm rules use the parts stored at construction: epoch first,
 * then version, then release, the last two run by run of digits or letters. The Debian rules pass
 * over the stored parts, print both operands back to text, split that text afresh and compare it
 * by character weights and numbers. A table of shared versions keeps one object per distinct text
 * and fills itself through the ordinary constructor. Results can be any int, such as a difference
 * of weights.
 */
#include "common/packages/Version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/base/Messages.h"
#include "common/base/error.h"

namespace {

// Plain ASCII tests that do not depend on the locale. Bytes from 0x80 up are neither digits nor
// letters, so the rpm comparison passes over them as separators.
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(unsigned char c) { return is_digit(c) || is_alpha(c); }

[[noreturn]] void no_part_comparison() {
    throw error(error::C_INTERNAL, error::R_NONE, error::S_STABLE, error::SP_NEED)
        << msg(msgkey::err_no_debpartver);
}

// Bytes decide first, length only when one text is a prefix of the other. "10" against "9" gives
// -1 here, which is why digit runs of unequal length must be settled before this is called.
int sign_of_compare(const unsigned char* a, size_t la, const unsigned char* b, size_t lb) {
    size_t n = la < lb ? la : lb;
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (la == lb) return 0;
    return la < lb ? -1 : 1;
}

// The three parts of a Debian version text.
struct DebParts {
    unsigned long epoch = 0;
    std::string version;
    std::string revision;
};

// Returns null on success, else the reason the text is malformed.
const char* debian_parse(const std::string& text, DebParts& out) {
    if (text.empty()) return "version string is empty";
    size_t n = text.size();
    size_t start = 0;
    while (start < n && (text[start] == ' ' || text[start] == '\t')) ++start;
    size_t end = start;
    while (end < n && text[end] != ' ' && text[end] != '\t') ++end;
    size_t after = end;
    while (after < n && (text[after] == ' ' || text[after] == '\t')) ++after;
    if (after < n) return "version string has embedded spaces";

    // A text of nothing but blanks gets this far with start at its end and parses without error
    // into empty parts; the debian_blank test in DebVersion::compare turns it away.
    std::string rest = text.substr(start);
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        const char* s = rest.c_str();
        char* stop = nullptr;
        unsigned long epoch = std::strtoul(s, &stop, 10);
        // The number has to end exactly at the colon: for "1a:2" strtoul stops at the 'a' and the
        // text is refused.
        if (stop != s + colon) return "epoch in version is not number";
        if (colon + 1 >= rest.size()) return "nothing after colon in version number";
        out.epoch = epoch;
        rest = rest.substr(colon + 1);
    } else {
        out.epoch = 0;
    }
    // The last hyphen splits here, while the Version constructor splits at the first. "1.0-2-3"
    // gives version "1.0-2" and revision "3".
    size_t hyphen = rest.rfind('-');
    if (hyphen != std::string::npos) {
        out.version = rest.substr(0, hyphen);
        out.revision = rest.substr(hyphen + 1);
    } else {
        out.version = rest;
        out.revision.clear();
    }
    return nullptr;
}

bool debian_blank(const DebParts& p) {
    return p.epoch == 0 && p.version.empty() && p.revision.empty();
}

// Weight of one character in the Debian character order; c is the byte
// read as a signed char, 0 at the end of the text.
int debian_weight(int c) {
    // '~' weighs less than the end of the text, so "1.0~rc1" is older than "1.0". Letters keep
    // their code and other characters gain 256, which puts '+' (299) after 'z' (122). A byte above
    // 127 arrives negative and lands between 128 and 255, still after the letters.
    if (c == '~') return -1;
    if (c == 0 || is_digit(static_cast<unsigned char>(c))) return 0;
    if (is_alpha(static_cast<unsigned char>(c))) return c;
    return c + 256;
}

}  // namespace

// ---------------------------------------------------------------- Version

Version::Version(const std::string& text) : epoch_(0), hasEpoch_(false) {
    if (text.empty())
        throw error(error::C_REPOSITORY, error::R_NONE, error::S_STABLE, error::SP_NEED)
            << msg(msgkey::err_empty_version);
    // The parts are copied straight out of the text: a package index makes
    // tens of thousands of versions, and the texts are mostly too long for
    // a string's inline room.
    const size_t dash = text.find('-');
    // The first hyphen ends the E:V part, so "1.0-2-3" has the release "2-3". A text that begins
    // with a hyphen has no E:V part and is refused.
    const size_t evLen = dash == std::string::npos ? text.size() : dash;
    if (evLen == 0)
        throw error(error::C_REPOSITORY, error::R_NONE, error::S_STABLE, error::SP_NEED)
            << msg(msgkey::err_empty_version);
    if (dash != std::string::npos) release_.assign(text, dash + 1, std::string::npos);
    const size_t colon = text.find(':');
    // A colon counts as the end of an epoch only in front of the first hyphen; in "1.0-2:3" it
    // stays part of the release. Without a colon find gives npos, which is never below evLen.
    if (colon < evLen) {
        // The epoch is read the way atol reads a number: leading blanks, a
        // sign, digits up to the first other character, 0 for no digits.
        const std::string e = text.substr(0, colon);
        epoch_ = static_cast<std::uint64_t>(std::strtol(e.c_str(), nullptr, 10));
        hasEpoch_ = true;
        version_.assign(text, colon + 1, evLen - colon - 1);
    } else {
        version_.assign(text, 0, evLen);
    }
}

Version::Version(const Version& other) = default;
Version& Version::operator=(const Version& other) = default;
Version::~Version() = default;

// The caller owns the copy. DebVersion overrides this, so a copy made through a base pointer goes
// on comparing by the rules of its source.
Version* Version::clone() const { return new Version(*this); }

namespace {

// The shared versions by their texts: an open-addressing table of its own,
// small enough to stay in the caches (a package index has some 30,000
// distinct texts, looked up some 300,000 times).
struct SharedVersions {
    // The whole hash is stored so that growing need not read the texts again and most mismatches
    // end before the byte comparison. The text pointer leads into an array owned by texts, which
    // stays put when slots are moved.
    struct Slot {
        std::uint64_t hash;
        const Version* version;  // null: empty
        const char* text;
        std::size_t len;
    };
    // The number of slots must stay a power of two, because positions are taken with a mask of
    // size minus one.
    std::vector<Slot> slots = std::vector<Slot>(1024, Slot{0, nullptr, nullptr, 0});
    std::size_t used = 0;
    std::vector<std::unique_ptr<char[]>> texts;

    static std::uint64_t hash(const char* s, std::size_t len) {
        std::uint64_t h = 1469598103934665603ULL;
        for (std::size_t i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ULL;
        // Only the low bits choose a slot, so the higher ones are folded into them at the end.
        return h ^ (h >> 29);
    }
    const Version* find(const char* s, std::size_t len) {
        const std::uint64_t h = hash(s, len);
        const std::size_t mask = slots.size() - 1;
        std::size_t i = static_cast<std::size_t>(h) & mask;
        // Probing runs to the first empty slot. There is one at all times, since the table is
        // never more than half full, and entries are not removed, so no gap can hide a later
        // match.
        for (; slots[i].version; i = (i + 1) & mask) {
            const Slot& e = slots[i];
            if (e.hash == h && e.len == len && std::memcmp(e.text, s, len) == 0) return e.version;
        }
        // Made before it is entered: a text Version rejects is not kept.
        std::unique_ptr<const Version> made(new Version(std::string(s, len)));
        std::unique_ptr<char[]> copy(new char[len + 1]);
        std::memcpy(copy.get(), s, len);
        copy[len] = '\0';
        // With 1024 slots the 513th text doubles the table. Growing places the entries anew, which
        // makes the position found above worthless, so insert probes again.
        if (2 * (used + 1) > slots.size()) {
            grow();
            return insert(h, made.release(), std::move(copy), len);
        }
        slots[i] = Slot{h, made.release(), copy.get(), len};
        texts.push_back(std::move(copy));
        ++used;
        return slots[i].version;
    }
    // Expects a text that is not in the table and a table with room: it compares nothing and takes
    // the first free slot. The table keeps both the version and the text copy.
    const Version* insert(std::uint64_t h, const Version* v, std::unique_ptr<char[]> copy, std::size_t len) {
        const std::size_t mask = slots.size() - 1;
        std::size_t i = static_cast<std::size_t>(h) & mask;
        while (slots[i].version) i = (i + 1) & mask;
        slots[i] = Slot{h, v, copy.get(), len};
        texts.push_back(std::move(copy));
        ++used;
        return v;
    }
    // Re-enters the old slots by their stored hashes. Only pointers move, so versions handed out
    // earlier remain valid.
    void grow() {
        std::vector<Slot> old(slots.size() * 2, Slot{0, nullptr, nullptr, 0});
        old.swap(slots);
        const std::size_t mask = slots.size() - 1;
        for (const Slot& e : old) {
            if (!e.version) continue;
            std::size_t i = static_cast<std::size_t>(e.hash) & mask;
            while (slots[i].version) i = (i + 1) & mask;
            slots[i] = e;
        }
    }
};

}  // namespace

const Version* Version::shared(const char* text, std::size_t len) {
    static SharedVersions* known = new SharedVersions;  // never destroyed: the versions live until exit
    // As the constructor reads a std::string's c_str(): a NUL ends the text.
    return known->find(text, strnlen(text, len));
}

// Having no epoch is less than having one, even 0: "5.0" is older than "0:1.0".
int Version::compareEpoch(const Version& other) const {
    if (!hasEpoch_ && !other.hasEpoch_) return 0;
    if (!hasEpoch_) return -1;
    if (!other.hasEpoch_) return 1;
    if (epoch_ == other.epoch_) return 0;
    return epoch_ < other.epoch_ ? -1 : 1;
}

int Version::compareVersionPart(const Version& other) const {
    return compareSegments(version_, other.version_);
}

int Version::compareReleasePart(const Version& other) const {
    return compareSegments(release_, other.release_);
}

// The release matters only when epoch and version are equal. A missing release is an empty text
// and loses to a present one: "1.0" is older than "1.0-1".
int Version::compare(const Version& other) const {
    int c = compareEpoch(other);
    if (c != 0) return c;
    c = compareVersionPart(other);
    if (c != 0) return c;
    return compareReleasePart(other);
}

// Each round skips separators on both sides and takes one run from each, a's run setting the kind.
// The first differing runs decide: "1.10" beats "1.9" because 10 has more digits than 9.
// Separators are not compared, so "1.0" equals "1_0".
int Version::compareSegments(const std::string& a, const std::string& b) const {
    if (a == b) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a.data());
    const unsigned char* pe = p + a.size();
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b.data());
    const unsigned char* qe = q + b.size();
    for (;;) {
        if (p == pe) return q == qe ? 0 : -1;
        if (q == qe) return 1;
        while (p < pe && !is_alnum(*p)) ++p;
        while (q < qe && !is_alnum(*q)) ++q;
        const unsigned char* ps = p;
        const unsigned char* qs = q;
        bool numeric = p < pe && is_digit(*p);
        if (numeric) {
            while (p < pe && is_digit(*p)) ++p;
            while (q < qe && is_digit(*q)) ++q;
        } else {
            while (p < pe && is_alpha(*p)) ++p;
            while (q < qe && is_alpha(*q)) ++q;
        }
        if (p == ps) return -1;
        // The runs are of different kinds, or b has only separators left. Digits beat letters:
        // "1.0.1" is newer than "1.0.a".
        if (q == qs) return numeric ? 1 : -1;
        if (numeric) {
            while (ps < p && *ps == '0') ++ps;
            while (qs < q && *qs == '0') ++qs;
            size_t la = static_cast<size_t>(p - ps), lb = static_cast<size_t>(q - qs);
            // Without leading zeros the longer run is the larger number, so digit runs of any
            // length compare without a conversion that could overflow.
            if (la != lb) return la > lb ? 1 : -1;
        }
        int c = sign_of_compare(ps, static_cast<size_t>(p - ps), qs, static_cast<size_t>(q - qs));
        if (c != 0) return c;
    }
}

std::string Version::versionString() const {
    std::string out;
    // An epoch of 0 is printed too when it was given, because compareEpoch tells it from a missing
    // one after the text is parsed back.
    if (hasEpoch_) out = std::to_string(epoch_) + ":";
    out += version_.empty() ? std::string("no_versioning_data") : version_;
    return out;
}

std::string Version::toString() const {
    std::string out = versionString();
    if (!release_.empty()) out += "-" + release_;
    return out;
}

void Version::setRelease(const char* release) {
    if (release && *release) release_ = release;
}

void Version::setEpoch(std::uint64_t epoch) {
    epoch_ = epoch;
    hasEpoch_ = true;
}

// Equal means that compare gives 0, not that the texts agree: under the rpm rules "1.0" equals
// "1.00".
bool operator==(const Version& a, const Version& b) { return a.compare(b) == 0; }
bool operator<(const Version& a, const Version& b) { return a.compare(b) < 0; }

int compareVersionTexts(const std::string& a, const std::string& b) {
    std::unique_ptr<Version> va, vb;
    try {
        va.reset(new Version(a));
    } catch (const error&) {
    }
    try {
        vb.reset(new Version(b));
    } catch (const error&) {
    }
    // If either text was refused, the difference of the two flags is the order: accepted against
    // refused is 1 - 0, and two refused ones give 0.
    if (!va || !vb) return (va ? 1 : 0) - (vb ? 1 : 0);
    return va->compare(*vb);
}
bool operator>(const Version& a, const Version& b) { return a.compare(b) > 0; }

std::ostream& operator<<(std::ostream& os, const Version& v) { return os << v.toString(); }

// ------------------------------------------------------------- DebVersion

int DebVersion::compareEpoch(const Version&) const { no_part_comparison(); }
int DebVersion::compareVersionPart(const Version&) const { no_part_comparison(); }
int DebVersion::compareReleasePart(const Version&) const { no_part_comparison(); }
int DebVersion::compareSegments(const std::string&, const std::string&) const { no_part_comparison(); }

Version* DebVersion::clone() const { return new DebVersion(*this); }

int DebVersion::compare(const Version& other) const {
    std::string a = toString();
    std::string b = other.toString();
    DebParts pa, pb;
    // "<unknown>" is not parsed, so its parts keep their defaults and it ends in the blank test
    // below.
    if (a != "<unknown>") {
        if (const char* why = debian_parse(a, pa)) {
            std::fprintf(stderr, "version a has bad syntax: %s\n", why);
            return -255;
        }
    }
    if (b != "<unknown>") {
        if (const char* why = debian_parse(b, pb)) {
            std::fprintf(stderr, "version b has bad syntax: %s\n", why);
            return -255;
        }
    }
    if (debian_blank(pa)) {
        std::fputs("version a is noninformative\n", stderr);
        return -255;
    }
    if (debian_blank(pb)) {
        std::fputs("version b is noninformative\n", stderr);
        return -255;
    }
    if (pa.epoch != pb.epoch) return pa.epoch > pb.epoch ? 1 : -1;
    int c = debian_order_compare(pa.version.c_str(), pb.version.c_str());
    if (c != 0) return c;
    return debian_order_compare(pa.revision.c_str(), pb.revision.c_str());
}

// Takes turns between non-digits, compared by weight, and digits, compared as numbers, until
// something differs or both texts end. A missing number counts as 0, so "1." equals "1.0".
int debian_order_compare(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    auto digit = [](char c) { return is_digit(static_cast<unsigned char>(c)); };
    while (*a || *b) {
        int first_diff = 0;
        while ((*a && !digit(*a)) || (*b && !digit(*b))) {
            int wa = debian_weight(static_cast<signed char>(*a));
            int wb = debian_weight(static_cast<signed char>(*b));
            // Equal weights mean that both characters are non-digits, since a digit or the end
            // weighs 0 and nothing else does. The steps below therefore never pass over a digit.
            if (wa != wb) return wa - wb;
            if (*a) ++a;
            if (*b) ++b;
        }
        while (*a == '0') ++a;
        while (*b == '0') ++b;
        while (digit(*a) && digit(*b)) {
            if (!first_diff) first_diff = *a - *b;
            ++a;
            ++b;
        }
        // The longer digit run is the larger number, whatever first_diff says: for "10" against
        // "9" it holds '1' - '9' = -8, yet a has a digit left and wins.
        if (digit(*a)) return 1;
        if (digit(*b)) return -1;
        if (first_diff) return first_diff;
    }
    return 0;
}
