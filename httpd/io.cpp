// The stream buffers. A counter that leaves the buffer is a programming
// error: it stops the process rather than let a later copy run past the
// memory.
#include "httpd/io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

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
    if (io->buf == nullptr) io->buf = static_cast<char*>(std::malloc(io->size));
    return io->buf == nullptr ? -1 : 0;
}

void io_release(struct io* io) {
    if (io_data_len(io) != 0) return;
    std::free(io->buf);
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
