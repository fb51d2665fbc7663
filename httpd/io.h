#pragma once
// The byte buffer of a connection's stream: data runs from tail to head,
// free space from head to size. The memory is taken on first use, so an
// accepted connection that sends nothing holds none.
#include <cstddef>

// Every buffer of the server has this capacity: it bounds a request head, a
// request body and what a handler writes per call.
constexpr size_t IO_BUFFER_SIZE = 1048576;

struct io {
    char* buf;     // null until io_reserve
    size_t size;   // capacity, greater than 0
    size_t head;   // end of the stored data
    size_t tail;   // start of the unread data
    size_t total;  // bytes that passed through since the last clear
};

// An empty buffer of the given capacity, with no memory yet.
void io_init(struct io* io, size_t size);
// Takes the memory if the buffer has none; 0, or -1 when malloc failed.
int io_reserve(struct io* io);
// Gives the memory back when no data is stored.
void io_release(struct io* io);
// Gives the memory back, whatever it holds (the connection ends).
void io_free(struct io* io);

inline size_t io_data_len(const struct io* io) { return io->head - io->tail; }
inline size_t io_space_len(const struct io* io) { return io->size - io->head; }
// Free space once the data is moved to the start (io_compact).
inline size_t io_room(const struct io* io) { return io->size - io_data_len(io); }
inline char* io_data(const struct io* io) { return io->buf + io->tail; }
inline char* io_space(const struct io* io) { return io->buf + io->head; }

void io_inc_head(struct io* io, size_t n);
// Consumes n bytes; an emptied buffer starts again at 0.
void io_inc_tail(struct io* io, size_t n);
void io_clear(struct io* io);
// Moves the data to the start of the memory, so io_space_len == io_room.
void io_compact(struct io* io);
