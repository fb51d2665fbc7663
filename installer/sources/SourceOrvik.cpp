// Product package sources: where a build's repository directories lie on
// the update source, reading their headers files, fetching package files.
#include "installer/sources/SourceOrvik.h"

#include <cctype>
#include <cstdio>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/system/SystemCmd.h"
#include "installer/catalog/Build.h"
#include "installer/download/SourceUrl.h"
#include "installer/sources/KeptPackages.h"

// The fetcher is copied into the member, so the offset set below does not disturb the caller's
// fetcher or the build's other sources. An unknown kind or a section without a directory is an
// internal error, which callers avoid by testing the directory first.
SourceOrvik::SourceOrvik(Repository* repository, const FileFetcher& fetcher, const std::shared_ptr<Build>& build,
                         char kind)
    : Source(repository),
      fetcher_(fetcher),
      build_(build),
      kind_(kind),
      gpgcheck_(false),
      persistent_(false) {
    const BuildInfFile& inf = *build->inf_file;
    const BuildInfFile::repository_t* section = nullptr;
    switch (kind) {
        case 'b': section = &inf.build_repository; break;
        case 't': section = &inf.thirdparty_repository; break;
        case 'u': section = &inf.updates_repository; break;
        case 'x': section = &inf.extras_repository; break;
        default: throw CD_INTERNAL_ERROR();
    }
    headersFile_ = section->headers_file;
    if (section->dir.empty()) throw CD_INTERNAL_ERROR();

    // The directory lies beside the build file. A build file at the top of
    // the source gives the section directory alone (the fetcher refuses an
    // offset that starts at "/").
    std::string::size_type slash = inf.name.rfind('/');
    // With the build file "prod/1.0/build.inf" and the section directory "dist" the offset is
    // "prod/1.0/dist"; with "build.inf" at the top it is just "dist".
    std::string offset = slash == std::string::npos ? section->dir : inf.name.substr(0, slash) + "/" + section->dir;
    fetcher_.setSubdirOffset(offset);
    releaseId_ = inf.release_id;
    // The URL may carry a user name and password, which must not reach the log.
    Log(2) << "Use package source " << mask_url_credentials(fetcher_.getMainSourceUrl()) << fetcher_.getSubdirOffset();
}

SourceOrvik::~SourceOrvik() = default;

std::ostream& SourceOrvik::print(std::ostream& os) const {
    return os << "OrvikSource_" << kind_ << "_" << releaseId_;
}

// Streams the unpacked records straight from gunzip, so no unpacked copy is written to disk. A
// section without a headers file adds no packages and is no error.
void SourceOrvik::doGetFull() {
    Log(2) << "Get full packages info from headers.";
    if (headersFile_.empty()) return;
    const std::string local = fetcher_.getFile(headersFile_);

    SystemCmd gunzip("gunzip  --stdout " + shell_quote(local), SystemCmd::READ);
    int lineCounter = 0;
    try {
        for (;;) {
            // One character is read ahead to tell the end of the stream from another record. White
            // space between records is skipped, so trailing blank lines do not start an empty
            // record. Anything else is pushed back for createFromCache to read; C guarantees one
            // character of pushback, which is all that is needed.
            int c = std::fgetc(gunzip.fp);
            if (c == EOF) break;
            if (std::isspace(c)) continue;
            std::ungetc(c, gunzip.fp);
            Package* package = keepPackage(Package::createFromCache(gunzip.fp, lineCounter));
            package->setType(static_cast<Package::type_t>(kind_));
            repository->addPackage(package, this);
        }
    } catch (const error& e) {
        // The log gets the file and the cause, while the caller sees only a general catalog error.
        // Packages added before the bad record are not removed here.
        Log(0) << "Error: Unable to process " << local << ": " << e.message();
        throw error::catalogError() << msg(msgkey::err_prodpkg_read);
    }
    // Stands outside the try block, so an error raised here keeps its own type and text instead of
    // becoming a catalog error.
    gunzip.check();
}

// A null or non-RPM package is passed over silently, and one of size 0 with a log line. In these
// cases the file name stays unchanged, so a normal return does not prove that a local copy exists.
void SourceOrvik::downloadPackage(const Package* package) {
    if (!package || !dynamic_cast<const RPMPackage*>(package)) return;
    if (package->getSize() == 0) {
        Log(3) << "Warning: SourceOrvik::downloadPackage: getFileSize is 0 for " << package->getName()
               << ", skip from downloading!";
        return;
    }
    Log(3) << "Download";
    // Until this call the file name is relative to this source's directory; afterwards it is the
    // local path. If the fetch throws, the old name stays.
    const std::string local = fetcher_.getFile(package->getFileName(), package->getMd5Hex());
    // The inherited signature takes a const package, yet the new path has to be stored in it,
    // hence the cast.
    const_cast<Package*>(package)->setFileName(local);
}

SourceDistOrvik::SourceDistOrvik(Repository* repository, const FileFetcher& fetcher,
                                 const std::shared_ptr<Build>& build)
    : SourceOrvik(repository, fetcher, build, 'b') {}

SourceDistOrvik::~SourceDistOrvik() = default;
