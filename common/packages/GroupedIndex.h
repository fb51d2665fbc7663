#pragma once
// Entries of many groups in one array, a group's entries side by side, and
// an open-addressing table from a group's key to its place: the repository's
// names and provides caches. Built whole from a walk that yields every
// (key, entry) in the order the entries come, never changed afterwards.
//
// Within a group the entries stand in the reverse of the order they came in.
// That is the order the hashed multimaps these caches once were gave their
// equal ranges, and what the resolver took first among equal choices rests
// on it.
//
// A key is one pointer or two (interned texts); null `a` is not a key. The
// index is a plain value: copies share nothing.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct GroupKey {
    const void* a = nullptr;
    const void* b = nullptr;
    bool operator==(const GroupKey& o) const { return a == o.a && b == o.b; }
};

template <class Entry>
class GroupedIndex {
public:
    typedef typename std::vector<Entry>::const_iterator const_iterator;
    typedef std::pair<const_iterator, const_iterator> range_t;

    // walk(f) must call f(GroupKey, const Entry&) for every entry, in order,
    // and yield the same sequence both times it is called.
    template <class Walk>
    void build(std::size_t sizeHint, Walk walk);

    // The group's entries; an empty range for a key never seen.
    range_t find(const GroupKey& key) const {
        if (slots_.empty()) return range_t(entries_.end(), entries_.end());
        const std::uint64_t h = hash(key);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.group == kEmpty) return range_t(entries_.end(), entries_.end());
            if (s.check == static_cast<std::uint32_t>(h >> 32) && keys_[s.group] == key)
                return range_t(entries_.begin() + begins_[s.group], entries_.begin() + begins_[s.group + 1]);
        }
    }

    void clear() {
        std::vector<Entry>().swap(entries_);
        std::vector<std::uint32_t>().swap(begins_);
        std::vector<GroupKey>().swap(keys_);
        std::vector<Slot>().swap(slots_);
    }
    std::size_t size() const { return entries_.size(); }
    const_iterator begin() const { return entries_.begin(); }
    std::size_t groups() const { return keys_.size(); }

private:
    static const std::uint32_t kEmpty = 0xffffffffu;
    struct Slot {
        std::uint32_t group;
        std::uint32_t check;  // the high half of the key's hash
    };

    static std::uint64_t hash(const GroupKey& k) {
        std::uint64_t h = reinterpret_cast<std::uintptr_t>(k.a) * 0x9E3779B97F4A7C15ULL;
        h ^= reinterpret_cast<std::uintptr_t>(k.b) + (h >> 29);
        h *= 0xff51afd7ed558ccdULL;
        return h ^ (h >> 32);
    }

    // The group of the key, a new one when it is not there yet.
    std::uint32_t groupOf(const GroupKey& key, std::vector<std::uint32_t>& counts) {
        if (2 * (keys_.size() + 1) > slots_.size()) grow();
        const std::uint64_t h = hash(key);
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = static_cast<std::size_t>(h) & mask;
        for (; slots_[i].group != kEmpty; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.check == static_cast<std::uint32_t>(h >> 32) && keys_[s.group] == key) return s.group;
        }
        slots_[i] = Slot{static_cast<std::uint32_t>(keys_.size()), static_cast<std::uint32_t>(h >> 32)};
        keys_.push_back(key);
        counts.push_back(0);
        return slots_[i].group;
    }

    void grow() {
        std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2, Slot{kEmpty, 0});
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.group == kEmpty) continue;
            std::size_t i = static_cast<std::size_t>(hash(keys_[s.group])) & mask;
            while (slots_[i].group != kEmpty) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    std::vector<Entry> entries_;
    std::vector<std::uint32_t> begins_;  // group g: entries_[begins_[g], begins_[g + 1])
    std::vector<GroupKey> keys_;         // by group
    std::vector<Slot> slots_;
};

template <class Entry>
template <class Walk>
void GroupedIndex<Entry>::build(std::size_t sizeHint, Walk walk) {
    clear();
    std::size_t want = 16;
    while (want < 2 * sizeHint) want *= 2;
    slots_.assign(want, Slot{kEmpty, 0});
    keys_.reserve(sizeHint);

    // First walk: the group of every entry, in order, and the group sizes.
    std::vector<std::uint32_t> order, counts;
    order.reserve(sizeHint);
    counts.reserve(sizeHint);
    walk([&](const GroupKey& key, const Entry&) {
        const std::uint32_t g = groupOf(key, counts);
        order.push_back(g);
        ++counts[g];
    });
    begins_.resize(counts.size() + 1);
    std::uint32_t at = 0;
    for (std::size_t g = 0; g < counts.size(); ++g) {
        begins_[g] = at;
        at += counts[g];
        counts[g] = at;  // from here on: one past the next free place, filled backwards
    }
    begins_[counts.size()] = at;

    // Second walk: each entry into its group, from the group's end.
    entries_.resize(order.size());
    std::size_t n = 0;
    walk([&](const GroupKey&, const Entry& e) { entries_[--counts[order[n++]]] = e; });
}
