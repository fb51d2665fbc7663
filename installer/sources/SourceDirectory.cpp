// A local directory of RPM package files: find lists them, rpm tells each
// file's identity as one package cache record.
#include "installer/sources/SourceDirectory.h"

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/system/Exec.h"
#include "common/system/Progress.h"
#include "common/system/SystemCmd.h"
#include "common/system/fileops.h"
#include "installer/sources/KeptPackages.h"

namespace {

// One record per file; the F value only makes the record an RPM package
// (the real path replaces it).
const char* const kQuery =
    "rpm -qp --queryformat 'F:dummy_filename_in_SourceDirectory.rpm\\nN:%{NAME}\\nE:%{EPOCH}\\n"
    "V:%{VERSION}\\nL:%{RELEASE}\\nA:%{ARCH}\\nf:%{INSTALLTIME}\\nB:%{BUILDTIME}\\nX:\\n' ";

void announce(const std::string& id, const std::string& text) {
    Progress::step(id, text);
    Log(0) << text;
}

}  // namespace

SourceDirectory::SourceDirectory(Repository* repository, const std::string& directory)
    : Source(repository), directory_(directory) {}

SourceDirectory::~SourceDirectory() = default;

// Runs rpm once for each file that find lists, so the time grows with the number of files. One
// unreadable file ends the pass with an error, and nothing here takes back the packages added
// before it.
void SourceDirectory::doGetBrief() {
    announce("read_dir_pkglist", msg(msgkey::read_dir_pkglist) + directory_);
    if (!fileops::exists(directory_))
        throw error::systemError() << boost::format(msg(msgkey::err_open_missingdir)) % directory_;

    // find descends into subdirectories and passes over directories and links that happen to end
    // in .rpm. The directory is quoted because the command goes through a shell.
    const std::vector<std::string> files =
        get_output_lines("find " + shell_quote(directory_) + " -type f -name '*.rpm'", "");
    for (const std::string& path : files) {
        try {
            SystemCmd rpm(kQuery + shell_quote(path), SystemCmd::READ);
            int lineCounter = 0;
            // The count starts at 0 for every file, since each rpm run prints a single record of
            // its own.
            Package* package = keepPackage(Package::createFromCache(rpm.fp, lineCounter));
            package->setFileName(path);
            package->setType(Package::T_UPDATE);
            repository->addPackage(package, this);
            rpm.check();
        } catch (const error& e) {
            // A cancel must pass unchanged, otherwise it would be reported as an unreadable
            // package.
            if (e.canceled()) throw;
            // The cause goes only to the log; the error thrown next names the file instead.
            Log(1) << e.message();
            throw error::systemError() << boost::format(msg(msgkey::err_pkgread)) % path;
        }
    }
}

// Works on what doGetBrief added, so it has to run after it. The repository is shared with other
// sources, hence the test that a package belongs to this one.
void SourceDirectory::doGetFull() {
    announce("read_dir_pkginfo", (boost::format(msg(msgkey::read_dir_pkginfo)) % directory_).str());
    for (Package* package : repository->getPackages())
        if (package->getSource() == this) package->readInfo();
}
