#include "common/system/Lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/system/fileops.h"

namespace {

const char* const LOCK_PATH = "/tmp/orp-installer.lock";

// Record locks belong to the process, so the process keeps one descriptor and
// counts its holders per byte. Closing any descriptor of the file drops every
// lock the process has on it, so the descriptor is closed only when no holder
// is left. The mutex keeps threads (lock 2 is taken on any thread) from
// tearing the bookkeeping.
struct LockState {
    std::mutex mutex;
    int fd = -1;
    int held[Lock::COUNT] = {0, 0, 0};
    pid_t pid = 0;  // the process the counts belong to

    int holders() const { return held[0] + held[1] + held[2]; }

    // A child made by fork inherits the counts but none of the locks.
    void syncProcess() {
        pid_t me = getpid();
        if (pid != me) {
            for (int& h : held) h = 0;
            pid = me;
        }
    }
};

LockState& state() {
    static LockState* s = new LockState;  // never destroyed: used by destructors at exit
    return *s;
}

std::string sys_text(int err) {
    return std::strerror(err);
}

void check_number(int n) {
    if (n < 0 || n >= Lock::COUNT) throw error::internalError() << msg(msgkey::err_bad_semnum);
}

// Opens the lock file when it is not open. Refuses anything but a regular
// file of our own user: in a world-writable /tmp another local user could
// plant a link, a FIFO or a file of their own there.
void open_file(LockState& st) {
    if (st.fd >= 0) return;
    fileops::UniqueFd fd(::open(LOCK_PATH, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd.ok()) {
        int e = errno;
        throw error::systemError() << boost::format(msg(msgkey::err_lock_file)) % LOCK_PATH % sys_text(e);
    }
    struct stat sb;
    std::string refusal;
    if (::fstat(fd.get(), &sb) != 0) {
        refusal = sys_text(errno);
    } else if (!S_ISREG(sb.st_mode) || sb.st_uid != ::geteuid()) {
        refusal = geteuid() == 0 ? "not a regular file owned by root"
                                 : "not a regular file owned by uid " + std::to_string(geteuid());
    }
    if (refusal.empty() && ::fcntl(fd.get(), F_SETFL, 0) != 0) refusal = sys_text(errno);
    if (!refusal.empty())
        throw error::systemError() << boost::format(msg(msgkey::err_lock_file)) % LOCK_PATH % refusal;
    st.fd = fd.release();
}

// With no holder left the descriptor has no lock to lose: close it, so a file
// replaced meanwhile is opened (and checked) afresh next time.
void close_if_unused(LockState& st) {
    if (st.fd >= 0 && st.holders() == 0) {
        ::close(st.fd);
        st.fd = -1;
    }
}

struct flock byte_lock(short type, int n) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = n;
    fl.l_len = 1;
    return fl;
}

}  // namespace

std::string Lock::path() {
    return LOCK_PATH;
}

Lock::Lock(int n, bool wait) : n_(n), pid_(0) {
    check_number(n);
    LockState& st = state();
    std::lock_guard<std::mutex> guard(st.mutex);
    st.syncProcess();
    open_file(st);
    if (st.held[n] == 0) {
        // The mutex stays held while waiting: a thread that released the byte
        // in between would release it for this holder too. Lock 2, the only
        // one taken with waiting, is held briefly by every process.
        struct flock fl = byte_lock(F_WRLCK, n);
        while (::fcntl(st.fd, wait ? F_SETLKW : F_SETLK, &fl) != 0) {
            int e = errno;
            if (e == EINTR) continue;
            close_if_unused(st);
            if (!wait && (e == EAGAIN || e == EACCES)) throw error(4, 2, 1, 1) << msg(msgkey::err_lock_locked);
            throw error(4, 2, 1, 2) << boost::format(msg(msgkey::err_lock_failed)) % LOCK_PATH % sys_text(e);
        }
    }
    ++st.held[n];
    pid_ = getpid();
}

Lock::~Lock() {
    try {
        LockState& st = state();
        std::lock_guard<std::mutex> guard(st.mutex);
        // A copy of this object in a forked child holds nothing there.
        if (pid_ != getpid() || st.pid != pid_ || st.fd < 0 || st.held[n_] == 0) return;
        if (--st.held[n_] == 0) {
            struct flock fl = byte_lock(F_UNLCK, n_);
            int rc;
            while ((rc = ::fcntl(st.fd, F_SETLK, &fl)) != 0 && errno == EINTR) {
            }
            if (rc != 0) {
                int e = errno;
                Log(1) << "Error: " << boost::format(msg(msgkey::err_unlock_failed)) % LOCK_PATH % sys_text(e);
            }
        }
        if (st.holders() == 0) {
            int fd = st.fd;
            st.fd = -1;
            // close() releases the descriptor even when it reports a failure;
            // retrying could close a descriptor another thread just got.
            if (::close(fd) != 0) {
                int e = errno;
                Log(1) << "Error: " << boost::format(msg(msgkey::err_lock_shutdown)) % LOCK_PATH << ": "
                       << sys_text(e);
            }
        }
    } catch (...) {
        // A destructor must not throw; the message catalog or log failing here
        // leaves nothing else to do.
    }
}

int Lock::test(int n) {
    check_number(n);
    LockState& st = state();
    std::lock_guard<std::mutex> guard(st.mutex);
    st.syncProcess();
    open_file(st);
    struct flock fl = byte_lock(F_WRLCK, n);
    int rc;
    while ((rc = ::fcntl(st.fd, F_GETLK, &fl)) != 0 && errno == EINTR) {
    }
    int e = errno;
    close_if_unused(st);
    if (rc != 0) throw error(4, 2, 1, 2) << boost::format(msg(msgkey::err_lock_test)) % LOCK_PATH % sys_text(e);
    return fl.l_type == F_UNLCK ? 0 : static_cast<int>(fl.l_pid);
}
