// Reading packages from their files: the RPM header through librpm, the
// control fields of a Debian file through dpkg, and the file's own facts
// (time, MD5, size) that both end with.
#include <rpm/header.h>
#include <rpm/rpmfi.h>
#include <rpm/rpmio.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmlog.h>
#include <rpm/rpmtag.h>
#include <rpm/rpmtd.h>
#include <rpm/rpmts.h>
#include <sys/stat.h>

#include <boost/format.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/packages/Package.h"
#include "common/base/StringUtils.h"
#include "common/system/SystemCmd.h"
#include "common/base/error.h"
#include "common/base/md5.h"

namespace {

bool rpm_configured = false;

// Dependency texts and file paths are cut to this many characters.
const std::size_t kMaxDependencyText = 127;

error header_error() {
    return error(error::C_INTERNAL, error::R_NONE, error::S_STABLE, error::SP_MAYBE) << "can't get header";
}

// One header tag's data; released with the holder.
class TagData {
public:
    TagData(Header h, rpmTagVal tag) : td_(rpmtdNew()) {
        present_ = td_ && headerGet(h, tag, td_, HEADERGET_MINMEM) == 1;
    }
    ~TagData() {
        if (td_) {
            rpmtdFreeData(td_);
            rpmtdFree(td_);
        }
    }
    TagData(const TagData&) = delete;
    TagData& operator=(const TagData&) = delete;

    bool present() const { return present_; }
    unsigned count() const { return present_ ? rpmtdCount(td_) : 0; }

    // The i-th entry; a missing entry is the header failure.
    std::string str(unsigned i) const {
        const char* s = nullptr;
        if (present_ && rpmtdSetIndex(td_, static_cast<int>(i)) >= 0) s = rpmtdGetString(td_);
        if (!s) throw header_error();
        return s;
    }
    std::uint32_t u32(unsigned i) const {
        std::uint32_t* v = nullptr;
        if (present_ && rpmtdSetIndex(td_, static_cast<int>(i)) >= 0) v = rpmtdGetUint32(td_);
        if (!v) throw header_error();
        return *v;
    }
    std::uint16_t u16(unsigned i) const {
        std::uint16_t* v = nullptr;
        if (present_ && rpmtdSetIndex(td_, static_cast<int>(i)) >= 0) v = rpmtdGetUint16(td_);
        if (!v) throw header_error();
        return *v;
    }

private:
    rpmtd td_;
    bool present_;
};

struct HeaderHolder {
    Header h = nullptr;
    ~HeaderHolder() {
        if (h) headerFree(h);
    }
};

struct TsHolder {
    rpmts ts = rpmtsCreate();
    ~TsHolder() {
        if (ts) rpmtsFree(ts);
    }
};

std::string required_string(Header h, rpmTagVal tag) {
    TagData td(h, tag);
    if (!td.present()) throw header_error();
    return td.str(0);
}

// "name", or "name REL version" with REL built from the sense bits
// (2 '<', 4 '>', 8 '='), cut to 127 characters.
std::string dependency_text(const std::string& name, const std::string& version, std::uint32_t flags) {
    std::string text = name;
    if (!version.empty()) {
        std::string rel;
        if (flags & RPMSENSE_LESS) rel += '<';
        if (flags & RPMSENSE_GREATER) rel += '>';
        if (flags & RPMSENSE_EQUAL) rel += '=';
        text += " " + rel + " " + version;
    }
    if (text.size() > kMaxDependencyText) text.resize(kMaxDependencyText);
    return text;
}

// Calls add(text) for every entry of a name list with its versions and
// flags. A package without the list has no entries; a version or flags
// entry missing below the names' count is the header failure.
template <class Add>
void read_dependencies(Header h, rpmTagVal nameTag, rpmTagVal versionTag, rpmTagVal flagsTag, Add add) {
    TagData names(h, nameTag);
    if (!names.present()) return;
    TagData versions(h, versionTag);
    TagData flags(h, flagsTag);
    for (unsigned i = 0; i < names.count(); ++i) add(dependency_text(names.str(i), versions.str(i), flags.u32(i)));
}

}  // namespace

void RPMPackage::configureLibrary() {
    if (rpm_configured) return;
    if (rpmReadConfigFiles(nullptr, nullptr) != 0) {
        Log(1) << "rpmReadConfigFiles() failed.";
        throw error(error::C_SYSTEM, error::R_NONE, error::S_STABLE, error::SP_MAYBE)
            << msg(msgkey::err_rpm_read_config);
    }
    rpm_configured = true;
}

void RPMPackage::readInfo() {
    error failure(error::C_SYSTEM, error::R_NONE, error::S_STABLE, error::SP_MAYBE);
    failure << boost::format(msg(msgkey::err_pkgread)) % fileName_;

    HeaderHolder header;
    {
        FD_t fd = Fopen(fileName_.c_str(), "r.ufdio");
        if (!fd || Ferror(fd)) {
            failure << ": " << Fstrerror(fd);
            if (fd) Fclose(fd);
            throw failure;
        }
        TsHolder ts;
        // Signatures whose key is not in the keyring (NOKEY) do not stop
        // reading: the installer checks packages against the catalog's MD5.
        rpmRC rc = rpmReadPackageFile(ts.ts, fd, fileName_.c_str(), &header.h);
        Fclose(fd);
        if (rc != RPMRC_OK && rc != RPMRC_NOKEY) {
            const char* why = rpmlogMessage();
            failure << ": " << (why ? why : "");
            throw failure;
        }
        if (!header.h) throw failure;
    }
    Header h = header.h;

    setName(required_string(h, RPMTAG_NAME));
    std::unique_ptr<Version> version(new Version(required_string(h, RPMTAG_VERSION)));
    {
        TagData epoch(h, RPMTAG_EPOCH);
        if (epoch.present()) version->setEpoch(epoch.u32(0));
    }
    {
        TagData release(h, RPMTAG_RELEASE);
        if (!release.present()) throw header_error();
        version->setRelease(release.str(0));
    }
    setVersion(version.release());
    setArch(required_string(h, RPMTAG_ARCH));
    {
        TagData buildtime(h, RPMTAG_BUILDTIME);
        if (!buildtime.present()) throw header_error();
        setBuildTime(buildtime.u32(0));
    }
    required_string(h, RPMTAG_SUMMARY);

    read_dependencies(h, RPMTAG_REQUIRENAME, RPMTAG_REQUIREVERSION, RPMTAG_REQUIREFLAGS,
                      [this](const std::string& t) { addRequire(t); });
    read_dependencies(h, RPMTAG_PROVIDENAME, RPMTAG_PROVIDEVERSION, RPMTAG_PROVIDEFLAGS,
                      [this](const std::string& t) { addProvide(t); });

    // The package's files become file provides with their mode and digest
    // (or link target for symbolic links).
    TagData basenames(h, RPMTAG_BASENAMES);
    if (basenames.present()) {
        TagData dirindexes(h, RPMTAG_DIRINDEXES);
        TagData dirnames(h, RPMTAG_DIRNAMES);
        TagData modes(h, RPMTAG_FILEMODES);
        TagData digests(h, RPMTAG_FILEDIGESTS);
        TagData links(h, RPMTAG_FILELINKTOS);
        if (digests.count() != dirindexes.count()) throw CD_INTERNAL_ERROR();
        for (unsigned j = 0; j < basenames.count(); ++j) {
            std::string path = dirnames.str(dirindexes.u32(j)) + basenames.str(j);
            if (path.size() > kMaxDependencyText) path.resize(kMaxDependencyText);
            const int mode = modes.u16(j);
            const bool link = rpmfiWhatis(static_cast<rpm_mode_t>(mode)) == LINK;
            const std::string text = link ? links.str(j) : digests.str(j);
            addProvide(DependencyPtr(new DependencyFile(path, mode, text, this)));
        }
    }

    read_dependencies(h, RPMTAG_CONFLICTNAME, RPMTAG_CONFLICTVERSION, RPMTAG_CONFLICTFLAGS,
                      [this](const std::string& t) { addConflict(t); });
    read_dependencies(h, RPMTAG_OBSOLETENAME, RPMTAG_OBSOLETEVERSION, RPMTAG_OBSOLETEFLAGS,
                      [this](const std::string& t) { addObsolete(t); });

    readFileInfo();
}

void DebPackage::readInfo() {
    // The file name is one quoted word after "--": blanks, quotes, ';' or
    // "$()" in it reach dpkg as part of the name and never the shell, and a
    // name starting with '-' is no option.
    SystemCmd cmd("dpkg -I -- " + shell_quote(fileName_) + " control", SystemCmd::READ);
    char* buf = nullptr;
    std::size_t cap = 0;
    ssize_t n;
    try {
        while ((n = ::getline(&buf, &cap, cmd.fp)) > 0) {
            std::string line(buf, static_cast<std::size_t>(n));
            // Fields start at the beginning of a line; a line starting with
            // white space continues the field above (a description line
            // reading " Version: 9" must not change the version).
            if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
            line = trim(line);
            if (starts_with(line, "Package: ")) {
                std::string v = trim(line.substr(9));
                if (!v.empty()) setName(v);
            } else if (starts_with(line, "Version: ")) {
                std::string v = trim(line.substr(9));
                if (!v.empty()) setVersion(new DebVersion(v));
            } else if (starts_with(line, "Architecture: ")) {
                std::string v = trim(line.substr(14));
                if (!v.empty()) setArchRaw(v);
            }
        }
    } catch (...) {
        std::free(buf);
        throw;
    }
    std::free(buf);
    cmd.check();
    if (!hasVersion()) throw CD_INTERNAL_ERROR();
    readFileInfo();
}

void Package::readFileInfo() {
    struct stat st;
    const bool statted = ::stat(fileName_.c_str(), &st) == 0;
    if (statted) time_ = static_cast<std::int64_t>(st.st_mtime);

    char digest[33];
    if (!md5_file(fileName_.c_str(), digest)) {
        throw error(error::C_INTERNAL, error::R_NONE, error::S_STABLE, error::SP_NEED)
            << boost::format("Unable to get MD5 checksum of %s file.") % fileName_;
    }
    setMd5(digest);

    size_ = statted ? static_cast<std::int64_t>(st.st_size) : 0;
    if (size_ == 0) Log(0) << "ERROR: Can't get size for " << fileName_;
}
