// The stream buffers. A counter that leaves the buffer is a programming
// error: it stops the process rather than let a later copy run past the
// memory.
#include "httpd/io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Buffers of the standard size are kept for the next connection when they
// are given back, up to a few. A block of 1 MiB returned to malloc goes back
// to the system (the heap's top is trimmed) and is mapped again for the next
// connection; that churn of page tables cost more than the rest of a short
// request. Under AddressSanitizer nothing is kept, so a use after the end
// of a connection is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr int IO_POOL_MAX = 0;
#else
constexpr int IO_POOL_MAX = 16;
#endif
std::mutex pool_mutex;
char* pool[IO_POOL_MAX > 0 ? IO_POOL_MAX : 1];  // guarded by pool_mutex
int pool_len = 0;                               // guarded by pool_mutex

char* take_buffer(size_t size) {
    if (size == IO_BUFFER_SIZE) {
        std::lock_guard<std::mutex> lock(pool_mutex);
        if (pool_len > 0) return pool[--pool_len];
    }
    return static_cast<char*>(std::malloc(size));
}

void give_back(char* buf, size_t size) {
    if (buf == nullptr) return;
    if (size == IO_BUFFER_SIZE) {
        std::lock_guard<std::mutex> lock(pool_mutex);
        if (pool_len < IO_POOL_MAX) {
            pool[pool_len++] = buf;
            return;
        }
    }
    std::free(buf);
}

void io_check(const struct io* io) {
    if (io->size == 0 || io->tail > io->head || io->head > io->size) {
        std::fprintf(stderr, "httpd: buffer invariant broken (size %zu, head %zu, tail %zu)\n", io->size,
                     io->head, io->tail);
        std::abort();
    }
}

}  // namespace

void io_init(struct io* io, size_t size) {
    io->buf = nullptr;
    io->size = size;
    io->head = io->tail = io->total = 0;
}

int io_reserve(struct io* io) {
    if (io->buf == nullptr) io->buf = take_buffer(io->size);
    return io->buf == nullptr ? -1 : 0;
}

void io_release(struct io* io) {
    if (io_data_len(io) != 0) return;
    io_free(io);
}

void io_free(struct io* io) {
    give_back(io->buf, io->size);
    io->buf = nullptr;
    io->head = io->tail = 0;
}

void io_inc_head(struct io* io, size_t n) {
    io->head += n;
    io->total += n;
    io_check(io);
}

void io_inc_tail(struct io* io, size_t n) {
    io->tail += n;
    io_check(io);
    if (io->tail == io->head) io->head = io->tail = 0;
}

void io_clear(struct io* io) {
    io_check(io);
    io->head = io->tail = io->total = 0;
}

void io_compact(struct io* io) {
    io_check(io);
    if (io->tail == 0) return;
    std::memmove(io->buf, io->buf + io->tail, io_data_len(io));
    io->head -= io->tail;
    io->tail = 0;
}
