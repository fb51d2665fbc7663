#include "common/system/Progress.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/system/Lock.h"
#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"

namespace {

std::recursive_mutex& record_mutex() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

std::unique_ptr<ProgressRecord>& heap_record() {
    static std::unique_ptr<ProgressRecord> r;
    return r;
}

// The termination state and the request's signal number in one word, so a
// signal handler changes both in one lock-free step: state in the low byte,
// signal number above it.
std::atomic<int> termination{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free word");

// The pipe a stop request writes one byte into, so that a wait asleep in
// poll() wakes for it: the write end for the handler, the read end for the
// waits. Made once, on the first wait that asks for it, and kept.
std::atomic<int> wake_write{-1};
std::atomic<int> wake_read{-1};

int state_of(int word) { return word & 0xff; }
int signal_of(int word) { return word >> 8; }
int make_word(int st, int sig) { return (sig << 8) | st; }

bool trusted(const struct shmid_ds& ds) {
    uid_t me = ::geteuid();
    return ds.shm_perm.uid == me && ds.shm_perm.cuid == me && (ds.shm_perm.mode & 0777) == 0600 &&
           ds.shm_segsz >= ProgressShm::SIZE;
}

// The segment under the record's key. Another local user could create it
// first (with a mode that lets them write or read the cookie); a segment that
// is not ours with mode 0600 is removed and made afresh. Returns -1 with errno
// set when no segment can be had.
int get_segment() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        int id = ::shmget(ProgressShm::KEY, ProgressShm::SIZE, IPC_CREAT | 0600);
        if (id < 0) {
            // A segment of another size (EINVAL) or mode (EACCES) stands under
            // the key: found by the key alone, it is judged like any other.
            if (errno != EINVAL && errno != EACCES) return -1;
            id = ::shmget(ProgressShm::KEY, 0, 0);
            if (id < 0) return -1;
        }
        struct shmid_ds ds;
        if (::shmctl(id, IPC_STAT, &ds) != 0) return -1;
        if (trusted(ds)) return id;
        char mode[8];
        std::snprintf(mode, sizeof mode, "0%03o", static_cast<unsigned>(ds.shm_perm.mode & 0777));
        Log(1) << "Warning: shared progress segment " << id << " is owned by uid " << ds.shm_perm.uid
               << " with mode " << mode << " and " << ds.shm_segsz << " bytes; it is not trusted and is replaced";
        if (::shmctl(id, IPC_RMID, nullptr) != 0) return -1;
        id = ::shmget(ProgressShm::KEY, ProgressShm::SIZE, IPC_CREAT | IPC_EXCL | 0600);
        if (id >= 0) return id;
        if (errno != EEXIST) return -1;
        // Someone made it again between the removal and our creation: look again.
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void ProgressShm::copyText(char* field, std::size_t n, const std::string& s) {
    if (n == 0) return;
    std::size_t len = s.size() < n - 1 ? s.size() : n - 1;
    std::memcpy(field, s.data(), len);
    field[len] = '\0';
}

ProgressShm::ProgressShm() : guard_(record_mutex()), id_(-1), addr_(nullptr) {
    lock_.reset(new Lock(Lock::PROGRESS_RECORD, true));
    int id = get_segment();
    if (id < 0) {
        int e = errno;
        Log(0) << "Error: Can't create/access to shm segment: " << std::strerror(e);
        Log(0) << "Remove status reporter feature will unavailable.";
        if (!heap_record()) heap_record().reset(new ProgressRecord());  // zero-filled
        return;
    }
    void* addr = ::shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        int e = errno;
        throw error::systemError() << "Can't access to shm segment: " << std::strerror(e);
    }
    id_ = id;
    addr_ = addr;
}

ProgressShm::~ProgressShm() {
    if (addr_ && ::shmdt(addr_) != 0) {
        int e = errno;
        try {
            Log(0) << "Warning: shmdt error: " << std::strerror(e);
        } catch (...) {
        }
    }
    lock_.reset();
}

ProgressRecord* ProgressShm::record() {
    if (id_ < 0 && heap_record()) return heap_record().get();
    return static_cast<ProgressRecord*>(addr_);
}

void ProgressShm::remove() {
    if (id_ >= 0 && ::shmctl(id_, IPC_RMID, nullptr) != 0) {
        int e = errno;
        Log(0) << "Warning: can't set delete flag for shm: " << std::strerror(e);
    }
}

void Progress::stage(int code, int steps) {
    try {
        std::string title;
        {
            ProgressShm shm;
            ProgressRecord* r = shm.record();
            r->stage = code;
            r->stage_n = 4;
            r->finished = 0;
            r->failed = 0;
            r->step = 0;
            r->step_n = steps;
            r->step_id[0] = '\0';
            r->step_title[0] = '\0';
            static const char* const ids[] = {"init", "prep", "resolv", "download", "inst"};
            static const MessageKey keys[] = {msgkey::progress_stage_init, msgkey::progress_stage_prep,
                                              msgkey::progress_stage_resolv, msgkey::progress_stage_download,
                                              msgkey::install_start};
            if (code >= 0 && code <= 4) {
                ProgressShm::copyText(r->stage_id, sizeof r->stage_id, ids[code]);
                ProgressShm::copyText(r->stage_title, sizeof r->stage_title, msg(keys[code]));
            }
            title = r->stage_title;
        }
        Log(3) << "Progress::stage: --- " << code << '/' << 4 << " (" << steps << " steps) " << title;
    } catch (...) {
        Log(2) << "Progress::stage() was interrupted by exception";
    }
}

void Progress::step(const std::string& id, const std::string& title) {
    try {
        int step = 0, count = 0;
        {
            ProgressShm shm;
            ProgressRecord* r = shm.record();
            step = ++r->step;
            if (r->step_n < r->step) r->step_n = r->step;
            count = r->step_n;
            ProgressShm::copyText(r->step_id, sizeof r->step_id, id);
            ProgressShm::copyText(r->step_title, sizeof r->step_title, title);
        }
        Log(3) << "Progress::step: " << step << '/' << count << ' ' << title;
    } catch (...) {
        Log(2) << "Progress::step() was interrupted by exception";
    }
}

void Progress::finish() {
    try {
        ProgressShm shm;
        ProgressRecord* r = shm.record();
        r->finished = 1;
        r->failed = 0;
        // A status query after a success must not find the text of an
        // earlier run's failure; the stage and step fields are this run's.
        r->fail_text[0] = '\0';
    } catch (...) {
        Log(2) << "Progress::finish() was interrupted by exception";
    }
}

void Progress::fail(const std::string& text) {
    try {
        ProgressShm shm;
        ProgressRecord* r = shm.record();
        r->finished = 1;
        r->failed = 1;
        ProgressShm::copyText(r->fail_text, sizeof r->fail_text, text);
    } catch (...) {
        Log(2) << "Progress::fail() was interrupted by exception";
    }
}

void Progress::setCookie(const std::string& cookie) {
    ProgressShm shm;
    ProgressRecord* r = shm.record();
    ProgressShm::copyText(r->cookie, sizeof r->cookie, cookie);
}

int Progress::signalReceived(int signum) {
    int expected = 0;
    if (signum < 0 || signum > 0x7fffff) signum = 0;
    if (termination.compare_exchange_strong(expected, make_word(1, signum))) {
        const int fd = wake_write.load();
        if (fd >= 0) {
            // Non-blocking: a full pipe already wakes every waiter.
            const int saved = errno;
            const char byte = 1;
            ssize_t n = ::write(fd, &byte, 1);
            (void)n;
            errno = saved;
        }
        return 0;
    }
    return state_of(expected);
}

int Progress::wakeFd() {
    static std::mutex making;
    std::lock_guard<std::mutex> hold(making);
    if (wake_read.load() < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        wake_read.store(fds[0]);
        wake_write.store(fds[1]);
        // A request that came before the pipe was there still wakes.
        if (state_of(termination.load()) == 1) {
            const char byte = 1;
            ssize_t n = ::write(fds[1], &byte, 1);
            (void)n;
        }
    }
    return wake_read.load();
}

void Progress::drainWake() {
    const int fd = wake_read.load();
    if (fd < 0) return;
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

bool Progress::takeSignal() {
    int word = termination.load();
    while (state_of(word) == 1) {
        if (termination.compare_exchange_weak(word, make_word(2, signal_of(word)))) return true;
    }
    return false;
}

bool Progress::isStopped() {
    return state_of(termination.load()) == 3;
}

void Progress::resetSignal() {
    termination.store(0);
}

int Progress::state() {
    return state_of(termination.load());
}

int Progress::signalNumber() {
    return signal_of(termination.load());
}

void Progress::checkStop() {
    int word = termination.load();
    for (;;) {
        int st = state_of(word);
        if (st != 1 && st != 2) return;
        if (termination.compare_exchange_weak(word, make_word(3, signal_of(word)))) break;
    }
    int sig = signal_of(word);
    {
        Log log(2);
        log << "\n" << msg(msgkey::Cadrelle);
        if (sig != 0)
            log << " process has received termination signal and stopped working (signal number " << sig
                << ").";
        else
            log << " process has received termination signal and stopped working.";
    }
    throw error(2, 2, 2, 1).addFlag(error::FLAG_CANCELED) << msg(msgkey::user_canceled);
}
