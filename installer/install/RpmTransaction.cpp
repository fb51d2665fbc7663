// The RPM transaction of one install group, run through librpm in this
// process. rpm's messages are taken from its log callback and the
// scriptlets' output from a memory file handed to rpm as the script
// descriptor, so that a failure's report can show both.
#include "installer/install/RpmTransaction.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <rpm/header.h>
#include <rpm/rpmcallback.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmio.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmlog.h>
#include <rpm/rpmmacro.h>
#include <rpm/rpmprob.h>
#include <rpm/rpmps.h>
#include <rpm/rpmts.h>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/system/fileops.h"

namespace {

error transactionError() { return error(error::C_PACKAGES, error::R_NONE, error::S_BROKEN, error::SP_NEED); }

// librpm's log lines while a transaction lives: collected, not printed.
int collectLog(rpmlogRec rec, rpmlogCallbackData data) {
    std::string* out = static_cast<std::string*>(data);
    const char* text = rpmlogRecMessage(rec);
    if (text) *out += text;
    return 0;
}

// Each problem of the set as a tab-indented line of the report.
void appendProblems(rpmps problems, std::string& out) {
    rpmpsi it = rpmpsInitIterator(problems);
    while (rpmProblem p = rpmpsiNext(it)) {
        char* text = rpmProblemString(p);
        out += std::string("\t") + (text ? text : "") + "\n";
        free(text);
    }
    rpmpsFreeIterator(it);
}

// A package file for librpm, kept from the scriptlets the transaction
// starts (Fopen has no close-on-exec mode of its own).
FD_t openPackage(const std::string& path) {
    FD_t fd = Fopen(path.c_str(), "r.ufdio");
    if (fd && Fileno(fd) >= 0) ::fcntl(Fileno(fd), F_SETFD, FD_CLOEXEC);
    return fd;
}

struct HeaderHolder {
    Header h = nullptr;
    ~HeaderHolder() {
        if (h) headerFree(h);
    }
};

struct FileRef {
    std::string path;
    FD_t fd = nullptr;
};

}  // namespace

struct RpmTransaction::Impl {
    rpmts ts = nullptr;
    bool macroPushed = false;
    fileops::UniqueFd scriptFile;
    FD_t scriptFd = nullptr;
    bool dbOpen = false;
    // The keys handed to rpm for the install elements; rpm gives them back
    // to the notify callback, which opens the file they name.
    std::vector<std::unique_ptr<FileRef>> files;

    static void* notify(const void*, const rpmCallbackType what, const rpm_loff_t, const rpm_loff_t,
                        fnpyKey key, rpmCallbackData) {
        FileRef* file = static_cast<FileRef*>(const_cast<void*>(key));
        if (what == RPMCALLBACK_INST_OPEN_FILE && file) {
            file->fd = openPackage(file->path);
            if (file->fd && Ferror(file->fd)) {
                Fclose(file->fd);
                file->fd = nullptr;
            }
            return file->fd;
        }
        if (what == RPMCALLBACK_INST_CLOSE_FILE && file && file->fd) {
            Fclose(file->fd);
            file->fd = nullptr;
        }
        return nullptr;
    }
};

RpmTransaction::RpmTransaction(const RpmTarget& target) : target_(target), impl_(new Impl), returnCode_(-1) {
    RPMPackage::configureLibrary();
    if (!target_.dbPath.empty()) {
        rpmPushMacro(nullptr, "_dbpath", nullptr, target_.dbPath.c_str(), RMIL_CMDLINE);
        impl_->macroPushed = true;
    }
    rpmlogSetCallback(collectLog, &output_);
    impl_->ts = rpmtsCreate();
    rpmtsSetRootDir(impl_->ts, target_.rootDir.empty() ? "/" : target_.rootDir.c_str());
    rpmtsSetNotifyCallback(impl_->ts, &Impl::notify, nullptr);
    impl_->scriptFile.reset(::memfd_create("rpm-scriptlets", MFD_CLOEXEC));
    if (impl_->scriptFile.ok()) {
        impl_->scriptFd = fdDup(impl_->scriptFile.get());
        if (impl_->scriptFd) rpmtsSetScriptFd(impl_->ts, impl_->scriptFd);
    }
}

RpmTransaction::~RpmTransaction() {
    if (impl_->ts) {
        rpmtsSetScriptFd(impl_->ts, nullptr);
        rpmtsFree(impl_->ts);
    }
    if (impl_->scriptFd) Fclose(impl_->scriptFd);
    for (auto& f : impl_->files)
        if (f->fd) Fclose(f->fd);
    rpmlogSetCallback(nullptr, nullptr);
    if (impl_->macroPushed) rpmPopMacro(nullptr, "_dbpath");
}

void RpmTransaction::openDatabase() {
    if (impl_->dbOpen) return;
    rpmtsSetDBMode(impl_->ts, O_RDWR | O_CREAT);
    if (rpmtsOpenDB(impl_->ts, O_RDWR | O_CREAT) != 0) {
        error e = transactionError();
        e << msg(msgkey::err_rpmdb_open);
        throw e;
    }
    impl_->dbOpen = true;
}

void RpmTransaction::addInstall(const std::string& path) {
    openDatabase();
    HeaderHolder header;
    FD_t fd = openPackage(path);
    if (!fd || Ferror(fd)) {
        if (fd) Fclose(fd);
        error e = transactionError();
        e << boost::format(msg(msgkey::err_pkgread_rpmts)) % path;
        throw e;
    }
    // A signature whose key is not in the target's keyring does not stop
    // the installation: packages are checked against the catalog's digests.
    rpmRC rc = rpmReadPackageFile(impl_->ts, fd, path.c_str(), &header.h);
    Fclose(fd);
    if ((rc != RPMRC_OK && rc != RPMRC_NOKEY && rc != RPMRC_NOTTRUSTED) || !header.h) {
        error e = transactionError();
        e << boost::format(msg(msgkey::err_pkgread_rpmts)) % path;
        throw e;
    }
    impl_->files.emplace_back(new FileRef{path, nullptr});
    if (rpmtsAddInstallElement(impl_->ts, header.h, impl_->files.back().get(), 1, nullptr) != 0) {
        error e = transactionError();
        e << boost::format(msg(msgkey::err_pkg_instadd)) % path;
        throw e;
    }
    installs_.push_back(path);
}

bool RpmTransaction::addErase(const std::string& name) {
    openDatabase();
    bool found = false;
    rpmdbMatchIterator mi = rpmtsInitIterator(impl_->ts, RPMDBI_NAME, name.c_str(), 0);
    while (Header h = rpmdbNextIterator(mi)) {
        if (rpmtsAddEraseElement(impl_->ts, h, -1) != 0) {
            rpmdbFreeIterator(mi);
            error e = transactionError();
            e << boost::format(msg(msgkey::err_pkg_instadd)) % name;
            throw e;
        }
        found = true;
    }
    rpmdbFreeIterator(mi);
    if (found) erases_.push_back(name);
    return found;
}

void RpmTransaction::run() {
    openDatabase();
    returnCode_ = -1;
    rpmtsCheck(impl_->ts);
    rpmps problems = rpmtsProblems(impl_->ts);
    const bool unmet = rpmpsNumProblems(problems) > 0;
    appendProblems(problems, output_);
    rpmpsFree(problems);
    if (unmet) {
        error e = transactionError();
        e.sys = error::S_STABLE;
        e << msg(msgkey::err_rpmtrans_check);
        throw e;
    }
    rpmtsOrder(impl_->ts);
    returnCode_ = rpmtsRun(impl_->ts, nullptr, RPMPROB_FILTER_NONE);

    // rpm reports problems found while running (disk space, file clashes)
    // in the problem set; elements that failed only in its log.
    problems = rpmtsProblems(impl_->ts);
    appendProblems(problems, output_);
    rpmpsFree(problems);

    if (impl_->scriptFile.ok()) {
        std::string scripts;
        char buf[4096];
        ssize_t n;
        ::lseek(impl_->scriptFile.get(), 0, SEEK_SET);
        while ((n = ::read(impl_->scriptFile.get(), buf, sizeof buf)) > 0) scripts.append(buf, n);
        ::ftruncate(impl_->scriptFile.get(), 0);
        output_ += scripts;
    }
    if (returnCode_ != 0) {
        error e = transactionError();
        e << msg(msgkey::err_rpmtrans_err);
        throw e;
    }
}

std::string RpmTransaction::describe() const {
    std::string where = " --root " + shell_quote(target_.rootDir.empty() ? "/" : target_.rootDir);
    if (!target_.dbPath.empty()) where += " --dbpath " + shell_quote(target_.dbPath);
    std::string text;
    if (!installs_.empty()) {
        text = "rpm -U" + where;
        for (const std::string& f : installs_) text += " " + shell_quote(f);
    }
    if (!erases_.empty()) {
        if (!text.empty()) text += " ; ";
        text += "rpm -e" + where;
        for (const std::string& n : erases_) text += " " + shell_quote(n);
    }
    return text;
}
