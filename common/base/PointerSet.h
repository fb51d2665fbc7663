#pragma once
// A set of pointers in one open-addressing table (linear probing, removal
// by moving the entries after it back): no block per member, where the
// repository keeps tens of thousands of members. A plain value: copies
// share nothing. Null is not a member.
#include <cstddef>
#include <cstdint>
#include <vector>

class PointerSet {
public:
    // True when the pointer was not a member yet.
    bool insert(const void* p) {
        if (!p) return false;
        if (2 * (used_ + 1) > slots_.size()) grow();
        std::size_t i = place(p);
        if (slots_[i] == p) return false;
        slots_[i] = p;
        ++used_;
        return true;
    }
    bool contains(const void* p) const {
        if (slots_.empty() || !p) return false;
        return slots_[place(p)] == p;
    }
    // True when it was a member.
    bool erase(const void* p) {
        if (!contains(p)) return false;
        const std::size_t mask = slots_.size() - 1;
        std::size_t hole = place(p);
        slots_[hole] = nullptr;
        --used_;
        // Entries after the hole that would no longer be found move into it.
        for (std::size_t i = (hole + 1) & mask; slots_[i]; i = (i + 1) & mask) {
            const std::size_t home = hash(slots_[i]) & mask;
            // Between the hole (exclusive) and i (inclusive), cyclically:
            // the entry is still reachable where it is.
            const bool reachable = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
            if (reachable) continue;
            slots_[hole] = slots_[i];
            slots_[i] = nullptr;
            hole = i;
        }
        return true;
    }
    std::size_t size() const { return used_; }
    void clear() {
        std::vector<const void*>().swap(slots_);
        used_ = 0;
    }

private:
    static std::size_t hash(const void* p) {
        std::uint64_t h = reinterpret_cast<std::uintptr_t>(p) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
    // The slot holding p, or the empty one where it would go.
    std::size_t place(const void* p) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash(p) & mask;
        while (slots_[i] && slots_[i] != p) i = (i + 1) & mask;
        return i;
    }
    void grow() {
        std::vector<const void*> old(slots_.empty() ? 16 : slots_.size() * 2, nullptr);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const void* p : old) {
            if (!p) continue;
            std::size_t i = hash(p) & mask;
            while (slots_[i]) i = (i + 1) & mask;
            slots_[i] = p;
        }
    }

    std::vector<const void*> slots_;
    std::size_t used_ = 0;
};
