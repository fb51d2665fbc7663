#pragma once
// The install lock file with its three numbered one-byte record locks:
// 0 the running installer, 1 the progress-status server, 2 the shared
// progress record. A holder keeps its number while its Lock object lives.
#include <string>

class Lock {
public:
    enum { INSTANCE = 0, STATUS_SERVER = 1, PROGRESS_RECORD = 2, COUNT = 3 };

    // Takes lock number n (waiting for it when wait is set) or raises error.
    Lock(int n, bool wait);
    // Releases the lock. Never throws: a failed release is logged.
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    int number() const { return n_; }

    // Process id of another process that holds lock n, 0 when it is free
    // (the caller's own locks are never reported).
    static int test(int n);

    // The lock file's path.
    static std::string path();

private:
    int n_;
    int pid_;  // the process that took it; 0 until taken
};
