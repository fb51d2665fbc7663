#include "common/base/Regexp.h"

#include <boost/format.hpp>
#include <boost/cregex.hpp>
#include <boost/tokenizer.hpp>

#include <cctype>
#include <cstring>
#include <cstdint>
#include <vector>

#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"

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
        boost::regerrorA(rc, &impl_->re, buf, sizeof buf);
        delete impl_;
        impl_ = nullptr;
        throw error(0, 1, 1, 2) << boost::format(msg(msgkey::err_bad_regexp)) % (pattern ? pattern : "") % buf;
    }
}

Regexp::Regexp(const Regexp& other) : impl_(other.impl_) { ++impl_->uses; }

Regexp& Regexp::operator=(const Regexp& other) {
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
    if (!text) throw error::internalError() << msg(msgkey::err_bad_match_arg);
    int rc = boost::regexecA(&impl_->re, text, 0, nullptr, 0);
    if (rc == 0) return true;
    if (rc == boost::REG_ESPACE) throw error(0, 1, 1, 2) << msg(msgkey::err_regexp_nomem);
    return false;
}

bool matchAny(const std::vector<Regexp>& list, const std::string& text) {
    for (const Regexp& r : list)
        if (r.match(text)) return true;
    return false;
}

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
            if (closed && i < n && !is_space(line[i]))
                throw error(0, 1, 1, 2) << boost::format(msg(msgkey::err_spsepval)) % line;
        } else {
            while (i < n && !is_space(line[i])) word += line[i++];
        }
        words.push_back(word);
    }
}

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

// An open-addressing table of the interned strings with their hashes: one
// pass over the text gives its length and hash, and a lookup compares
// texts only when the full hashes agree. Names are interned by the hundred
// thousand while a package index loads.
struct Pool {
    static const size_t kChunk = 65536;
    struct Slot {
        std::uint64_t hash;
        const char* text;  // null: empty
    };
    char* chunk = nullptr;
    size_t room = 0;
    std::vector<Slot> slots = std::vector<Slot>(1024, Slot{0, nullptr});
    size_t used = 0;

    static std::uint64_t hash(const char* s, size_t len) {
        // Eight bytes at a time, then a full avalanche: the table takes the
        // low bits.
        std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ len;
        size_t i = 0;
        for (; i + 8 <= len; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            h = (h ^ w) * 0xff51afd7ed558ccdULL;
            h ^= h >> 32;
        }
        std::uint64_t w = 0;
        std::memcpy(&w, s + i, len - i);
        h ^= w;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return h;
    }
    void grow() {
        std::vector<Slot> old(slots.size() * 2, Slot{0, nullptr});
        old.swap(slots);
        const size_t mask = slots.size() - 1;
        for (const Slot& e : old) {
            if (!e.text) continue;
            size_t i = static_cast<size_t>(e.hash) & mask;
            while (slots[i].text) i = (i + 1) & mask;
            slots[i] = e;
        }
    }
    // len counts the terminating NUL, which the copy gets whatever s has there.
    char* store(const char* s, size_t len) {
        char* copy;
        if (len > kChunk) {
            // Larger than a chunk: a block of its own, leaving the current chunk.
            copy = new char[len];
        } else {
            if (room < len) {
                chunk = new char[kChunk];
                room = kChunk;
            }
            copy = chunk;
            size_t taken = (len + 3) & ~size_t(3);
            if (taken > room) taken = room;
            chunk += taken;
            room -= taken;
        }
        std::memcpy(copy, s, len - 1);
        copy[len - 1] = '\0';
        return copy;
    }
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: interned pointers live until exit
    return *p;
}

}  // namespace

const char* StringPool::intern(const char* s) { return intern(s, std::strlen(s)); }

const char* StringPool::intern(const char* s, std::size_t len) {
    len = strnlen(s, len);
    Pool& p = pool();
    const std::uint64_t h = Pool::hash(s, len);
    size_t mask = p.slots.size() - 1;
    size_t i = static_cast<size_t>(h) & mask;
    for (; p.slots[i].text; i = (i + 1) & mask) {
        const char* t = p.slots[i].text;
        if (p.slots[i].hash == h && std::strncmp(t, s, len) == 0 && t[len] == '\0') return t;
    }
    const char* copy = p.store(s, len + 1);
    if (2 * (p.used + 1) > p.slots.size()) {
        p.grow();
        mask = p.slots.size() - 1;
        i = static_cast<size_t>(h) & mask;
        while (p.slots[i].text) i = (i + 1) & mask;
    }
    p.slots[i] = Pool::Slot{h, copy};
    ++p.used;
    return copy;
}
