/*
 * Wraps Boost's POSIX-style regex calls in a copyable object, splits text lines into words or
 * comma items, and interns C strings. Copies of a pattern share one compiled expression through a
 * use count, and the last holder frees it. Interned strings go the other way: their storage is
 * kept until the process exits. Neither the count nor the pool takes a lock, so use from several
 * threads needs locking outside.
 */
#include "common/Regexp.h"

#include <boost/format.hpp>
#include <boost/functional/hash.hpp>
#include <boost/cregex.hpp>
#include <boost/tokenizer.hpp>

#include <cctype>
#include <cstring>
#include <unordered_set>

#include "common/Messages.h"
#include "common/StringUtils.h"
#include "common/error.h"

struct Regexp::Impl {
    int uses;
    boost::regex_tA re;
};

Regexp::Regexp(const char* pattern) : impl_(new Impl) {
    impl_->uses = 1;
    int rc = boost::regcompA(&impl_->re, pattern ? pattern : "",
                             boost::REG_EXTENDED | boost::REG_NEWLINE | boost::REG_NOSUB);
    if (rc != 0) {
        char buf[4096];
        // The error text is fetched while the expression still exists. The delete must happen here
        // because a constructor that throws gets no destructor call.
        boost::regerrorA(rc, &impl_->re, buf, sizeof buf);
        delete impl_;
        impl_ = nullptr;
        throw error(0, 1, 1, 2) << boost::format(msg("err_bad_regexp")) % (pattern ? pattern : "") % buf;
    }
}

Regexp::Regexp(const Regexp& other) : impl_(other.impl_) { ++impl_->uses; }

Regexp& Regexp::operator=(const Regexp& other) {
    // Comparing the shared state covers self-assignment too: without it, release() would null the
    // pointer that is then read back.
    if (impl_ != other.impl_) {
        release();
        impl_ = other.impl_;
        ++impl_->uses;
    }
    return *this;
}

Regexp::~Regexp() { release(); }

void Regexp::release() {
    if (impl_ && --impl_->uses == 0) {
        boost::regfreeA(&impl_->re);
        delete impl_;
    }
    impl_ = nullptr;
}

bool Regexp::match(const char* text) const {
    if (!text) throw error(3, 1, 1, 3) << msg("err_bad_match_arg");
    // No match slots are passed, as REG_NOSUB asks for a yes or no only. Running out of memory
    // throws; other non-zero codes count as no match.
    int rc = boost::regexecA(&impl_->re, text, 0, nullptr, 0);
    if (rc == 0) return true;
    if (rc == boost::REG_ESPACE) throw error(0, 1, 1, 2) << msg("err_regexp_nomem");
    return false;
}

bool matchAny(const std::vector<Regexp>& list, const std::string& text) {
    for (const Regexp& r : list)
        if (r.match(text)) return true;
    return false;
}

// Splits at white space, with quotes special only at the start of a word: a "b c" gives a and b c,
// while a"b c" gives a"b and c". An unclosed quote runs to the end of the line, and an empty
// quoted pair yields an empty word.
std::vector<std::string> split_quoted(const std::string& line) {
    std::vector<std::string> words;
    const size_t n = line.size();
    size_t i = 0;
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    for (;;) {
        while (i < n && is_space(line[i])) ++i;
        if (i >= n) return words;
        std::string word;
        char q = line[i];
        if (q == '"' || q == '\'') {
            ++i;
            bool closed = false;
            while (i < n) {
                char c = line[i];
                if (c == q) {
                    closed = true;
                    ++i;
                    break;
                }
                if (q == '"' && c == '\\') {
                    // A backslash takes the next character; at the end of the
                    // line it is kept so nothing past the text is read.
                    if (i + 1 < n) {
                        word += line[i + 1];
                        i += 2;
                    } else {
                        word += c;
                        ++i;
                    }
                    continue;
                }
                word += c;
                ++i;
            }
            // A closing quote must end the word, so "a"b throws.
            if (closed && i < n && !is_space(line[i]))
                throw error(0, 1, 1, 2) << boost::format(msg("err_spsepval")) % line;
        } else {
            while (i < n && !is_space(line[i])) word += line[i++];
        }
        words.push_back(word);
    }
}

// Only leading and trailing empty items are dropped: ,a,,b, gives a, an empty item and b.
std::vector<std::string> split_comma_list(const std::string& text) {
    typedef boost::tokenizer<boost::escaped_list_separator<char>> tok_t;
    boost::escaped_list_separator<char> sep('\\', ',', '"');
    tok_t tok(text, sep);
    std::vector<std::string> items;
    for (const std::string& t : tok) items.push_back(trim(t));
    while (!items.empty() && items.back().empty()) items.pop_back();
    size_t first = 0;
    while (first < items.size() && items[first].empty()) ++first;
    items.erase(items.begin(), items.begin() + first);
    return items;
}

namespace {

struct PoolHash {
    // Hashes the characters, not the address, so a caller's buffer finds the stored copy.
    size_t operator()(const char* s) const {
        return boost::hash_range(s, s + std::strlen(s));
    }
};
struct PoolEq {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};

struct Pool {
    static const size_t kChunk = 65536;
    char* chunk = nullptr;
    size_t room = 0;
    std::unordered_set<const char*, PoolHash, PoolEq> set;
    Pool() { set.max_load_factor(1.0f); set.rehash(10); }
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: interned pointers live until exit
    return *p;
}

}  // namespace

// Equal texts yield the same pointer, and s must not be null.
const char* StringPool::intern(const char* s) {
    Pool& p = pool();
    auto it = p.set.find(s);
    if (it != p.set.end()) return *it;
    size_t len = std::strlen(s) + 1;
    char* copy;
    if (len > Pool::kChunk) {
        // Larger than a chunk: a block of its own, leaving the current chunk.
        copy = new char[len];
    } else {
        // The old chunk's tail is abandoned but never freed, since earlier results point into it.
        if (p.room < len) {
            p.chunk = new char[Pool::kChunk];
            p.room = Pool::kChunk;
        }
        copy = p.chunk;
        // Rounds up to a multiple of four: "abcd" needs 5 bytes and takes 8.
        size_t used = (len + 3) & ~size_t(3);
        if (used > p.room) used = p.room;
        p.chunk += used;
        p.room -= used;
    }
    std::memcpy(copy, s, len);
    // Inserted after the copy because hashing reads the text.
    p.set.insert(copy);
    return copy;
}
