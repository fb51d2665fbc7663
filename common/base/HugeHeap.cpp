#include "common/base/HugeHeap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace hugeheap {

namespace {

const std::uintptr_t kHuge = std::uintptr_t(2) << 20;

struct State {
    bool checked = false;
    bool offered = false;
    std::uintptr_t advisedEnd = 0;
};

State& state() {
    static State s;
    return s;
}

// "[always]" or "[madvise]": huge pages on request; "[never]": none.
bool huge_pages_offered() {
    FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re");
    if (!f) return false;
    char line[128] = {0};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    return read && (std::strstr(line, "[always]") || std::strstr(line, "[madvise]"));
}

}  // namespace

void prepare(std::size_t step) {
    State& s = state();
    if (!s.checked) {
        s.checked = true;
        s.offered = huge_pages_offered();
#if defined(__SANITIZE_ADDRESS__)
        s.offered = false;  // the sanitizer's allocator keeps no brk heap
#endif
        if (s.offered) {
            // A large top pad leaves the new stretch untouched until used;
            // blocks up to the largest dynamic threshold come from the heap,
            // as they would once glibc had raised it.
            mallopt(M_TOP_PAD, static_cast<int>(step));
            mallopt(M_MMAP_THRESHOLD, 1 << 20);
            mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * step));
            s.advisedEnd = reinterpret_cast<std::uintptr_t>(::sbrk(0));
        }
    }
    advise();
}

void advise() {
    State& s = state();
    if (!s.offered) return;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(kHuge - 1);
    if (end <= s.advisedEnd) return;
    const std::uintptr_t begin = (s.advisedEnd + kHuge - 1) & ~(kHuge - 1);
    if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    s.advisedEnd = end;
}

}  // namespace hugeheap
