#pragma once
// The shared progress record (System V shared memory, read by the status
// server and the status query of other installer processes) and the
// process-wide termination state.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class Lock;

// The record's layout is a format shared with other processes: native byte
// order, fixed offsets, 20564 bytes.
struct ProgressRecord {
    std::int32_t stage;
    std::int32_t stage_n;
    char stage_id[80];
    char stage_title[4096];
    std::int32_t step;
    std::int32_t step_n;
    char step_id[80];
    char step_title[4096];
    std::uint8_t finished;
    std::uint8_t failed;
    char fail_text[8096];
    char cookie[4096];
    char padding[2];
};
static_assert(sizeof(ProgressRecord) == 20564, "progress record size");
static_assert(offsetof(ProgressRecord, stage_id) == 8, "layout");
static_assert(offsetof(ProgressRecord, stage_title) == 88, "layout");
static_assert(offsetof(ProgressRecord, step) == 4184, "layout");
static_assert(offsetof(ProgressRecord, step_n) == 4188, "layout");
static_assert(offsetof(ProgressRecord, step_id) == 4192, "layout");
static_assert(offsetof(ProgressRecord, step_title) == 4272, "layout");
static_assert(offsetof(ProgressRecord, finished) == 8368, "layout");
static_assert(offsetof(ProgressRecord, failed) == 8369, "layout");
static_assert(offsetof(ProgressRecord, fail_text) == 8370, "layout");
static_assert(offsetof(ProgressRecord, cookie) == 16466, "layout");

// One access to the record: holds lock 2 and the attached segment (or the
// process's heap record when the segment cannot be had).
class ProgressShm {
public:
    static const int KEY = 321456;
    static const std::size_t SIZE = sizeof(ProgressRecord);

    ProgressShm();
    ~ProgressShm();
    ProgressShm(const ProgressShm&) = delete;
    ProgressShm& operator=(const ProgressShm&) = delete;

    ProgressRecord* record();
    // Marks the segment for deletion (the status server, when it ends).
    void remove();
    // True when the record in use is the process's heap record.
    bool onHeap() const { return id_ < 0; }

    // Copies s into a field of n bytes: at most n - 1 bytes and a NUL.
    static void copyText(char* field, std::size_t n, const std::string& s);

private:
    // Lock 2 keeps other processes out; record locks do not separate the
    // threads of one process, so the process adds a mutex of its own.
    std::unique_lock<std::recursive_mutex> guard_;
    std::unique_ptr<Lock> lock_;
    int id_;  // -1: no segment (the heap record serves)
    void* addr_;
};

class Progress {
public:
    enum stage_t { INIT = 0, PREP = 1, RESOLV = 2, DOWNLOAD = 3, INST = 4 };

    static void stage(int code, int steps);
    static void step(const std::string& id, const std::string& title);
    // The run's end: finish() marks a success and clears the failure text
    // an earlier run may have left; fail() marks a failure with its text. A
    // new stage resets the flags but leaves the text alone.
    static void finish();
    static void fail(const std::string& text);
    static void setCookie(const std::string& cookie);

    // Termination state: 0 running, 1 stop requested, 2 taken by a
    // long-running operation, 3 stopped (cancellation error raised).
    static int signalReceived(int signum);  // async-signal-safe
    static bool takeSignal();
    // A descriptor that turns readable when a stop is requested (made on
    // the first call; -1 when no pipe can be made): a wait sleeps in poll()
    // on it instead of looking at the state now and then. A waiter that
    // woke empties it with drainWake() and then looks at the state.
    static int wakeFd();
    static void drainWake();
    static bool isStopped();
    static void resetSignal();
    // Raises the user-cancel error once a stop was requested.
    static void checkStop();

    static int state();
    static int signalNumber();
};
