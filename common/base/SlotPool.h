#pragma once
// Fixed-size slots for small objects made by the hundred thousand (the named
// dependencies of a package index with their shared counts): taken from
// blocks one after the other, given back to a free list for reuse, never to
// the system. No header per object and no search for a fitting chunk, which
// is where an index load spent a quarter of its time in malloc.
//
// One thread at a time, like the package model that uses it. Under the
// address sanitizer a slot given back is poisoned until it is taken again,
// so a use after release is still caught.
#include <cstddef>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define CADRELLE_POOL_POISON(p, n) __asan_poison_memory_region((p), (n))
#define CADRELLE_POOL_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define CADRELLE_POOL_POISON(p, n) ((void)(p), (void)(n))
#define CADRELLE_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

template <std::size_t Size, std::size_t Align>
class SlotPool {
public:
    static SlotPool& instance() {
        static SlotPool* pool = new SlotPool;  // never destroyed: slots live until exit
        return *pool;
    }

    void* take() {
        if (free_) {
            Free* f = free_;
            CADRELLE_POOL_UNPOISON(f, kSlot);
            free_ = f->next;
            return f;
        }
        if (used_ == kPerBlock) {
            blocks_.push_back(static_cast<unsigned char*>(::operator new(kPerBlock * kSlot)));
            CADRELLE_POOL_POISON(blocks_.back(), kPerBlock * kSlot);
            used_ = 0;
        }
        void* p = blocks_.back() + kSlot * used_++;
        CADRELLE_POOL_UNPOISON(p, kSlot);
        return p;
    }

    void give(void* p) {
        Free* f = static_cast<Free*>(p);
        f->next = free_;
        free_ = f;
        CADRELLE_POOL_POISON(f, kSlot);
    }

private:
    struct Free {
        Free* next;
    };
    static constexpr std::size_t kAlign = Align < alignof(Free) ? alignof(Free) : Align;
    static constexpr std::size_t kMin = Size < sizeof(Free) ? sizeof(Free) : Size;
    static constexpr std::size_t kSlot = (kMin + kAlign - 1) / kAlign * kAlign;
    static constexpr std::size_t kPerBlock = 4096;

    SlotPool() : used_(kPerBlock) {}

    std::vector<unsigned char*> blocks_;  // kept, so that nothing counts as leaked
    std::size_t used_;
    Free* free_ = nullptr;
};

// An allocator over the pools: for std::allocate_shared (the object and its
// count take one slot) and for short vectors (up to four elements in a slot
// of their size; longer ones go to the heap).
template <class T>
struct SlotAllocator {
    typedef T value_type;
    SlotAllocator() = default;
    template <class U>
    SlotAllocator(const SlotAllocator<U>&) {}

    T* allocate(std::size_t n) {
        switch (n) {
            case 1: return static_cast<T*>(SlotPool<sizeof(T), alignof(T)>::instance().take());
            case 2: return static_cast<T*>(SlotPool<2 * sizeof(T), alignof(T)>::instance().take());
            case 3: return static_cast<T*>(SlotPool<3 * sizeof(T), alignof(T)>::instance().take());
            case 4: return static_cast<T*>(SlotPool<4 * sizeof(T), alignof(T)>::instance().take());
            default: return static_cast<T*>(::operator new(n * sizeof(T)));
        }
    }
    void deallocate(T* p, std::size_t n) {
        switch (n) {
            case 1: SlotPool<sizeof(T), alignof(T)>::instance().give(p); break;
            case 2: SlotPool<2 * sizeof(T), alignof(T)>::instance().give(p); break;
            case 3: SlotPool<3 * sizeof(T), alignof(T)>::instance().give(p); break;
            case 4: SlotPool<4 * sizeof(T), alignof(T)>::instance().give(p); break;
            default: ::operator delete(p);
        }
    }
};

template <class T, class U>
bool operator==(const SlotAllocator<T>&, const SlotAllocator<U>&) {
    return true;
}
template <class T, class U>
bool operator!=(const SlotAllocator<T>&, const SlotAllocator<U>&) {
    return false;
}
