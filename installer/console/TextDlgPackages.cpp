// The package summary page: the counts, the keys and the pager.
#include "installer/console/TextDlgPackages.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/system/Exec.h"
#include "common/system/fileops.h"
#include "installer/console/DlgMaker.h"

namespace {

// No shell escapes, editor or log files from a pager run as root.
const char* const kLess = "LESSSECURE=1 less -m -C -Pm\"Use arrow keys for navigation and 'q' to return to installer\"";
const char* const kMoreFile = "/bin/more";
const char* const kMore = "more -d";

std::string counted(MessageKey key, int count) { return boost::str(boost::format(msg(key)) % count); }

// SIGPIPE blocked for this thread while it writes to a pager the user may
// quit before the end: the write then fails with EPIPE instead of ending
// the installer. A SIGPIPE raised meanwhile is taken before the mask comes
// back.
class PipeSignalBlock {
public:
    PipeSignalBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~PipeSignalBlock() {
        if (!wasPending_) {
            const struct timespec zero = {0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

private:
    sigset_t pipe_;
    sigset_t saved_;
    bool wasPending_;
};

struct PipeCloser {
    void operator()(FILE* fp) const { ::pclose(fp); }
};

}  // namespace

TextDlgPackages::listing_t& TextDlgPackages::listing() {
    static listing_t writer;
    return writer;
}

dialog_result_t TextDlgPackages::run() {
    draw();
    for (;;) {
        switch (readAction("F/b/q/s", 'F').key) {
            case 'B':
            case 'P':
                return BACK;
            case 'F':
            case 'N':
                return NEXT;
            case 'Q':
                return QUIT;
            case 'S':
                showPackageList();
                draw();
                break;
            default:
                showRetry(false);
        }
    }
}

void TextDlgPackages::draw() {
    showHeader(msg(msgkey::packages_page_hdr));
    out() << counted(msgkey::packages_page_body_install, installs) << "\n";
    out() << counted(msgkey::packages_page_body_upgrade, updates) << "\n";
    if (removals > 0) out() << counted(msgkey::packages_page_body_remove, removals) << "\n";
    out() << "\n";
    showLegend({msgkey::wizard_legend_f_forward, msgkey::wizard_legend_b_back, msgkey::wizard_legend_q_quit,
                msgkey::wizard_legend_s_show_packages},
               false);
}

void TextDlgPackages::showPackageList() {
    try {
        if (!listing()) throw CD_INTERNAL_ERROR() << " (no package listing)";
        std::ostringstream report;
        listing()(report, *packages, repository.get());

        std::ostringstream ignored;
        if (execute("less --version", false, false, &ignored, &ignored) == 0) {
            pipeTo(kLess, report.str());
            return;
        }
        if (fileops::is_file(kMoreFile)) {
            pipeTo(kMore, report.str());
        } else {
            Log(0) << msg(msgkey::err_no_pagers);
            out() << report.str() << "\n";
        }
        std::unique_ptr<DlgMaker> maker(DlgMaker::create());
        ask(maker->createMessage(std::string()));
    } catch (error& e) {
        e.push(error::C_SYSTEM, 1, 1, 2) << msg(msgkey::err_show_pkglist);
        throw;
    }
}

void TextDlgPackages::pipeTo(const std::string& command, const std::string& text) {
    // The pager draws on the terminal itself: what this page printed must
    // be there first.
    out() << std::flush;
    std::cout << std::flush;
    Log(2) << "Showing the package list with: " << command;
    // "e": the pipe is not handed to any other program started meanwhile.
    std::unique_ptr<FILE, PipeCloser> pager(::popen(command.c_str(), "we"));
    if (!pager) {
        const int e = errno;
        throw error(error::C_SYSTEM, 2, 1, 2) << "Can't execute '" << command << "': " << std::strerror(e);
    }
    PipeSignalBlock quitEarly;
    // A pager quit before the end makes the write fail; that is no error.
    std::fwrite(text.data(), 1, text.size(), pager.get());
    std::fflush(pager.get());
    // Waits for the pager to end.
    pager.reset();
}
