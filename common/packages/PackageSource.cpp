/*
 * Loads the packages installed on the system into a Repository by running rpm or dpkg-query and
 * passing their output on as cache records. The base class decides when a pass runs: getBrief and
 * getFull check the loaded flags, call the derived doGetBrief or doGetFull, and set a flag only
 * once the pass has returned, so a pass that throws is tried again on the next call. A source
 * registers itself on construction and takes itself and its packages out on destruction, so the
 * repository must outlive it. The version probes stand apart from this: they query one package and
 * touch neither the flags nor the repository.
 */
#include "common/packages/PackageSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "common/system/Exec.h"
#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/packages/Package.h"
#include "common/system/Progress.h"
#include "common/packages/Repository.h"
#include "common/base/StringUtils.h"
#include "common/system/SystemCmd.h"
#include "common/base/error.h"
#include "common/system/fileops.h"

namespace {

// The progress step of a pass, also shown on the console.
void announce(MessageKey key) {
    const std::string& text = msg(key);
    Progress::step(key.name, text);
    Log(0) << text;
}

// A new file in the temporary directory under a unique name beginning with
// the prefix, created exclusively (mkstemp: O_EXCL, mode 0600), so that no
// file or link already there is followed. Removed with the holder.
class TempFile {
public:
    explicit TempFile(const std::string& prefix) {
        const std::string dir = fileops::temp_directory();
        // Nothing is put between directory and prefix, so the directory must already end in a
        // slash for the file to land inside it.
        std::string tmpl = dir + prefix + "XXXXXX";
        // mkostemp overwrites the six X characters in place, so it needs a writable buffer with
        // its own terminating zero.
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
        if (fd_.ok()) path_ = name.data();
    }
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const { return fd_.ok(); }
    const std::string& path() const { return path_; }
    // Hands the descriptor over (to a FILE that now closes it).
    int release() { return fd_.release(); }

private:
    fileops::UniqueFd fd_;
    // Stays empty when creation failed, so the destructor has nothing to unlink. It is kept after
    // release(), so the file is still removed once the descriptor has been handed over.
    std::string path_;
};

// Drops the result of fclose; a caller that needs it must release the pointer and close the file
// itself, as SourceSysRPM::doGetFull does.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

// Takes off one newline and no other white space: filterListing relies on the blank that ends "P:,
// " when a package provides nothing.
std::string strip_line_end(const char* buf, ssize_t n) {
    std::string line(buf, static_cast<std::size_t>(n));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// The installed packages as cache records: names, versions and provides
// for the brief pass ...
const char* brief_command() {
    return "rpm -qa --queryformat "
           "'F:system_installed_brief_%{NAME}-%{VERSION}-%{RELEASE}.rpm\\nN:%{NAME}\\nE:%{EPOCH}\\nV:%{VERSION}\\n"
           "L:%{RELEASE}\\nA:%{ARCH}\\nf:%{INSTALLTIME}\\nB:%{BUILDTIME}\\n"
           "[P:%{PROVIDENAME} %{PROVIDEFLAGS:depflags} %{PROVIDEVERSION}\\n]X:\\n' ";
}

// ... and everything, files included, for the full pass.
const char* full_command() {
    // The order of the lines matters to Package::createFromCache: single fields come before the
    // first R, P, C or O line, and the m and 5 lines directly follow the P line of their file. The
    // 5 line holds a digest or a link target, told apart there by the file mode.
    return "rpm -qa --queryformat "
           "'F:system_installed_%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm\\nN:%{NAME}\\nE:%{EPOCH}\\nV:%{VERSION}\\n"
           "L:%{RELEASE}\\nA:%{ARCH}\\nf:%{INSTALLTIME}\\nB:%{BUILDTIME}\\n"
           "[R:%{REQUIRENAME} %{REQUIREFLAGS:depflags} %{REQUIREVERSION}\\n]"
           "[P:%{PROVIDENAME} %{PROVIDEFLAGS:depflags} %{PROVIDEVERSION}\\n]"
           "[P:%{FILENAMES}\\nm:%{FILEMODES}\\n5:%{FILEMD5S}%{FILELINKTOS}\\n]"
           "[C:%{CONFLICTNAME} %{CONFLICTFLAGS:depflags} %{CONFLICTVERSION}\\n]"
           "[O:%{OBSOLETENAME} %{OBSOLETEFLAGS:depflags} %{OBSOLETEVERSION}\\n]X:\\n'";
}

// Logs what a version probe found and returns it ("" for not installed).
std::string probe_result(const char* source, const std::string& name, const std::string& result) {
    const std::string prefix = std::string("DEBUG: ") + source + "::getPkgVersionFromSystemDirectly ";
    if (result.empty())
        Log(3) << prefix << name << " not installed in system";
    else
        Log(3) << prefix << name << " version " << result << " installed in system";
    return result;
}

}  // namespace

// ---------------------------------------------------------------- Source

Source::Source(Repository* repository) : repository(repository), briefLoaded(false), fullLoaded(false), priority(500) {
    // The derived part does not exist yet at this point, so registerSource must not call the pure
    // virtual passes.
    repository->registerSource(this);
}

Source::~Source() {
    repository->unregisterSource(this);
    removePackages();
}

std::ostream& Source::print(std::ostream& os) const {
    return os << "Package_source_" << static_cast<const void*>(this);
}

std::ostream& operator<<(std::ostream& os, const Source& source) { return source.print(os); }

void Source::getBrief() {
    if (briefLoaded) return;
    doGetBrief();
    briefLoaded = true;
}

void Source::getFull() {
    if (!briefLoaded) getBrief();
    if (fullLoaded) return;
    doGetFull();
    fullLoaded = true;
}

// Marks first and removes with one call afterwards, so that the loop itself takes nothing out of
// the packages it walks.
void Source::removePackages() {
    for (Package* p : repository->getPackages()) {
        if (p->getSource() == this) p->setType(Package::T_REPLACED);
    }
    repository->removeReplacedPackages();
}

void Source::reload() {
    removePackages();
    // Both flags are cleared before the pass runs. If it throws, the source counts as not loaded,
    // which matches its packages being gone, and a later getBrief starts afresh.
    briefLoaded = false;
    fullLoaded = false;
    doGetBrief();
    briefLoaded = true;
}

// ---------------------------------------------------------------- SourceSysRPM

SourceSysRPM::~SourceSysRPM() = default;

void SourceSysRPM::doGetBrief() {
    announce(msgkey::check_system_packages);
    try {
        SystemCmd cmd(brief_command(), SystemCmd::READ);
        repository->addFromCache(cmd.fp, Package::T_SYSTEM, Repository::DUPS_ADD, this);
        cmd.check();
    } catch (error& e) {
        // The error is caught by reference, so the bare throw passes on the same object with this
        // message added.
        e.push(error::C_SYSTEM, error::R_NONE, error::S_STABLE, error::SP_MAYBE) << msg(msgkey::err_rpm_info_brief);
        throw;
    }
}

void SourceSysRPM::doGetFull() {
    announce(msgkey::read_system_packages);
    // Lives until the function returns or throws, so the listing is deleted on each of these ways
    // out.
    TempFile tmp("cadrelle_system_packages");
    try {
        if (!tmp.ok()) {
            // Saved at once, since building the error and its text may change errno.
            int e = errno;
            throw error(error::C_SYSTEM, error::R_NONE, error::S_STABLE, error::SP_MAYBE)
                << "Can't create a temporary file: " << std::strerror(e);
        }
        // The shell opens the file by its path and so has a read position of its own. The
        // descriptor held by tmp stays at offset 0, and reading can begin there without a rewind.
        execute(std::string(full_command()) + " > " + shell_quote(tmp.path()), false, true);
    } catch (error& e) {
        e.push(error::C_SYSTEM, error::R_NONE, error::S_STABLE, error::SP_MAYBE) << msg(msgkey::err_rpm_info_full);
        throw;
    }
    Log(1) << "read cache file";
    // Read through the descriptor made with the file: the listing is read
    // from the very file this process created.
    std::unique_ptr<FILE, FileCloser> in(::fdopen(tmp.release(), "r"));
    if (!in) {
        throw error(error::C_SYSTEM, error::R_NONE, error::S_STABLE, error::SP_MAYBE)
            << msg(msgkey::err_rpm_info_full_read);
    }
    // getFull has run the brief pass before, so these packages are already in the repository under
    // this source; hence a duplicate mode other than the brief pass's DUPS_ADD.
    repository->addFromCache(in.get(), Package::T_SYSTEM, Repository::DUPS_SAME_SOURCE, this);
    // Released first so that the holder does not close the file a second time.
    if (std::fclose(in.release()) != 0) {
        throw error(error::C_SYSTEM, error::R_NONE, error::S_STABLE, error::SP_MAYBE)
            << msg(msgkey::err_rpm_info_full_read_done);
    }
}

std::string SourceSysRPM::getPkgVersionFromSystemDirectly(const std::string& name) {
    std::string result;
    try {
        // The "--" ends the options, so a name that begins with a dash is still read as a package
        // name.
        std::vector<std::string> lines =
            get_output_lines("rpm -q --queryformat '%{VERSION}\\n'", "-- " + shell_quote(name));
        if (lines.size() == 1) result = lines.front();
    } catch (const error& e) {
        if (e.canceled()) throw;  // a stop, not a package that is missing
        result.clear();
    }
    return probe_result("SourceSysRPM", name, result);
}

// ---------------------------------------------------------------- SourceSysDeb

SourceSysDeb::~SourceSysDeb() = default;

// The status comes first so that filterListing can judge a block before its other lines arrive.
// The single quotes keep the shell from expanding ${...}, which is meant for dpkg-query.
const char* SourceSysDeb::listCommand() {
    return "dpkg-query --show "
           "'--showformat=s:${Status}\\nF:${Package}_installed.deb\\nN:${Package}\\nV:${Version}\\n"
           "A:${Architecture}\\nP:, ${Provides}\\nX:\\n'";
}

bool SourceSysDeb::isInstalledStatus(const std::string& status) {
    std::istringstream words(status);
    std::string want, flag, state, extra;
    // Exactly three words are accepted. "install ok installed" passes, while "deinstall ok
    // config-files" has three words but fails on the state below.
    if (!(words >> want >> flag >> state) || (words >> extra)) return false;
    return state == "installed" || state == "triggers-pending" || state == "triggers-awaited";
}

std::size_t SourceSysDeb::filterListing(FILE* in, FILE* out) {
    std::size_t records = 0;
    bool inBlock = false;
    // getline allocates and grows this buffer, so it must be freed on the normal path and also
    // when something in the loop throws.
    char* buf = nullptr;
    std::size_t cap = 0;
    ssize_t n;
    try {
        while ((n = ::getline(&buf, &cap, in)) > 0) {
            const std::string line = strip_line_end(buf, n);
            if (starts_with(line, "s:")) {
                Progress::checkStop();
                // A block of a package that is not installed is dropped whole.
                inBlock = isInstalledStatus(line.substr(2));
                continue;
            }
            if (!inBlock) continue;
            if (starts_with(line, "P:, ")) {
                // One P line per provide; an empty piece ends the list.
                std::size_t pos = 4;
                // For "P:, a, b" the search from 4 finds the separator at 5 and writes "P:a"; pos
                // becomes 7, no separator follows, and "P:b" is the last. For "P:, " pos equals
                // the line length, the piece is empty and nothing is written.
                for (;;) {
                    std::size_t end = line.find(", ", pos);
                    std::string piece = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                    if (piece.empty()) break;
                    std::fprintf(out, "P:%s\n", piece.c_str());
                    if (end == std::string::npos) break;
                    pos = end + 2;
                }
                continue;
            }
            std::fprintf(out, "%s\n", line.c_str());
            if (starts_with(line, "X:")) {
                ++records;
                // Lines after the end mark are skipped until the next status line opens a block.
                inBlock = false;
            }
        }
    } catch (...) {
        std::free(buf);
        throw;
    }
    std::free(buf);
    std::fflush(out);
    return records;
}

void SourceSysDeb::doGetBrief() {
    announce(msgkey::check_system_packages);
    Log(1) << "DebRepository: readSystemPackagesBrief: execute " << listCommand();
    try {
        // dpkg-query runs on its own (no pipeline), so its exit status is
        // its own: a failing dpkg-query (say, a damaged status file) is an
        // error, not an empty system. The records are made here and read
        // only once the command has succeeded.
        std::unique_ptr<FILE, FileCloser> records(std::tmpfile());
        if (!records) {
            int e = errno;
            throw error(error::C_SYSTEM, error::R_AGAIN, error::S_UNSURE, error::SP_MAYBE)
                << "Can't create a temporary file: " << std::strerror(e);
        }
        {
            SystemCmd cmd(listCommand(), SystemCmd::READ);
            filterListing(cmd.fp, records.get());
            // Waits only after the output has been read to its end; a command blocked on a full
            // pipe could not exit.
            if (cmd.wait() != 0)
                throw error(error::C_SYSTEM, error::R_AGAIN, error::S_UNSURE, error::SP_MAYBE)
                    << "dpkg-query command failed";
        }
        // The stream stands at its end after the writing, and C requires a reposition before it
        // may be read.
        std::rewind(records.get());
        repository->addFromCache(records.get(), Package::T_SYSTEM, Repository::DUPS_ADD, this);
    } catch (error& e) {
        e.push(error::C_UNSET, error::R_UNSET, error::S_UNSET, error::SP_UNSET) << msg(msgkey::err_deb_info_brief);
        throw;
    }
}

std::string SourceSysDeb::getPkgVersionFromSystemDirectly(const std::string& name) {
    std::string result;
    try {
        std::vector<std::string> lines = get_output_lines("dpkg-query --show '--showformat=${Status}\\n${Version}\\n'",
                                                          "-- " + shell_quote(name) + " 2>/dev/null");
        // The status is checked because a removed package whose configuration files remain can
        // still report a version. "1:2.3-4" gives "1:2.3", and a version without a dash is kept
        // whole. A name matching two packages yields four lines and so an empty result.
        if (lines.size() == 2 && isInstalledStatus(lines[0])) result = lines[1].substr(0, lines[1].find('-'));
    } catch (const error& e) {
        if (e.canceled()) throw;  // a stop, not a package that is missing
        result.clear();
    }
    return probe_result("SourceSysDeb", name, result);
}
