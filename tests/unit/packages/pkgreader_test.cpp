// Package file readers against real package files made at test time with
// rpmbuild (and rpmsign) and dpkg-deb, compared with what rpm itself reads
// from the same files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/packages/Dependency.h"
#include "common/packages/Package.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/base/md5.h"
#include "unit/package_model_support.h"

namespace {

// Shared by the tests below and emptied by the first call of fixtures() in a process, so a test
// writes here only after calling fixtures() or one of the NEED_ macros. The path goes into shell
// commands unquoted and must stay free of blanks and shell characters.
const std::string kWork = "/tmp/pkgreader";
// Used twice in one path to pass the reader's limit of 127 characters: for fxnone, "/opt/fxnone/"
// (12) + 60 + 1 + 60 + 1 + 34 for the file name makes 168.
const std::string kLongDir = std::string(60, 'd');

// Two packages from one spec: fxnone without an epoch, MD5 file digests;
// fxzero with epoch 0 and SHA-256 file digests (built by a second run).
const char* const kSpec = R"SPEC(
Name:           %{pkgname}
Version:        1.0
Release:        1
%{?with_epoch:Epoch: 0}
Summary:        Reader fixture
License:        MIT
BuildArch:      noarch
Requires:       fxtwo >= 2.0
Requires:       fxlib <= 3
Requires:       fxeq = 1.5
Requires:       fxplain
Requires:       /bin/sh
Provides:       fxapi = 1.1
Conflicts:      fxold < 0.5
Obsoletes:      fxancient <= 1.0

%description
Reader fixture.

%install
mkdir -p %{buildroot}/opt/%{pkgname}/LONGDIR/LONGDIR %{buildroot}/opt/%{pkgname}/dir
printf 'data of %{pkgname}\n' > %{buildroot}/opt/%{pkgname}/data
ln -s data %{buildroot}/opt/%{pkgname}/link
printf 'x\n' > %{buildroot}/opt/%{pkgname}/LONGDIR/LONGDIR/a-file-with-a-rather-long-name.txt

%files
/opt/%{pkgname}
)SPEC";

// When status is given, a caller sets it to 1 beforehand, so that only a command reported as 0
// counts as done.
std::string sh(const std::string& command, int* status = nullptr) { return pmtest::run(command, status); }

// The flags, not the paths, tell whether a fixture can be used: none, zero, signedRpm and deb are
// filled in even when the tool making them fails. signedOk can only be true when rpmOk is, while
// empty needs no tool at all.
struct Fixtures {
    bool rpmOk = false;
    bool debOk = false;
    bool signedOk = false;
    std::string none, zero, signedRpm, corrupt, truncated, empty;
    std::string deb;
};

// The lambda runs once, at the first call, and later calls return the same object, so the slow
// builds are paid for once per process. A missing tool or a failed build throws nothing here; it
// leaves a flag false and the tests skip themselves.
const Fixtures& fixtures() {
    static Fixtures f = [] {
        Fixtures r;
        // Leftovers of an earlier run must go first: the mkdir for the gpg home below has no -p
        // and would fail on an existing directory, and an old package could pass for a new one.
        sh("rm -rf " + kWork + " && mkdir -p " + kWork + "/top/SPECS " + kWork + "/deb/DEBIAN");
        std::string spec = kSpec;
        // Searches from the start each time and ends because the replacement, all 'd', never
        // contains LONGDIR itself.
        for (std::size_t at; (at = spec.find("LONGDIR")) != std::string::npos;) spec.replace(at, 7, kLongDir);
        pmtest::spit(kWork + "/top/SPECS/fx.spec", spec);
        if (pmtest::have_tool("rpmbuild")) {
            // Setting _topdir keeps rpmbuild's whole tree under kWork instead of the user's home
            // directory.
            const std::string common = "rpmbuild --quiet -bb --define '_topdir " + kWork +
                                       "/top' --define '_build_id_links none' ";
            int a = 1, b = 1;
            sh(common + "--define 'pkgname fxnone' --define '_binary_filedigest_algorithm 1' " + kWork +
                   "/top/SPECS/fx.spec >/dev/null 2>&1",
               &a);
            // Defining with_epoch is what makes the spec's conditional line expand to "Epoch: 0";
            // in the run above it expands to nothing, so that header has no epoch at all.
            sh(common + "--define 'pkgname fxzero' --define 'with_epoch 1' --define '_binary_filedigest_algorithm 8' " +
                   kWork + "/top/SPECS/fx.spec >/dev/null 2>&1",
               &b);
            // An rpm file name carries name, version, release and architecture but no epoch, so
            // the differing pkgname is what keeps the second build from overwriting the first.
            r.none = kWork + "/top/RPMS/noarch/fxnone-1.0-1.noarch.rpm";
            r.zero = kWork + "/top/RPMS/noarch/fxzero-1.0-1.noarch.rpm";
            r.rpmOk = a == 0 && b == 0;
        }
        // The damaged files and the signed one belong to the rpm tests, and two of them are
        // derived from fxnone, so they are made only once both builds have succeeded.
        if (r.rpmOk) {
            r.corrupt = kWork + "/corrupt.rpm";
            pmtest::spit(r.corrupt, "this is not an rpm package file\n");
            r.truncated = kWork + "/truncated.rpm";
            // 300 bytes keep the 96-byte lead and the start of what follows, so this file begins
            // like a real package and fails later than corrupt.rpm, whose very first bytes are
            // wrong.
            sh("head -c 300 " + r.none + " > " + r.truncated);
            // Signed by a key that no keyring here knows: rpm reports NOKEY.
            if (pmtest::have_tool("gpg") && pmtest::have_tool("rpmsign")) {
                r.signedRpm = kWork + "/signed.rpm";
                int rc = 1;
                // Signs a copy, because other tests compare the size and digest of r.none itself.
                // The key lives in a gpg home under kWork, away from the user's keyring; the empty
                // passphrase, --batch and input from /dev/null keep the commands from waiting for
                // an answer. The && chain makes rc nonzero if any step fails.
                sh("export GNUPGHOME=" + kWork + "/gnupg && mkdir -m700 $GNUPGHOME && "
                       "gpg --batch --passphrase '' --quick-gen-key 'Fixture <fx@example.invalid>' ed25519 sign never "
                       ">/dev/null 2>&1 && cp " + r.none + " " + r.signedRpm +
                       " && rpmsign --addsign --define '__gpg /usr/bin/gpg' --define '_gpg_name fx@example.invalid' "
                       "--define \"_gpg_path $GNUPGHOME\" " + r.signedRpm + " </dev/null >/dev/null 2>&1",
                   &rc);
                r.signedOk = rc == 0;
            }
        }
        // Made outside the tool checks because the FileFacts test needs it even where neither
        // rpmbuild nor dpkg-deb is installed.
        r.empty = kWork + "/empty.deb";
        pmtest::spit(r.empty, "");
        if (pmtest::have_tool("dpkg-deb")) {
            // The indented lines after Description are bait: a reader that trimmed lines before
            // matching field names would end up with version 9.9 and the name "evil".
            pmtest::spit(kWork + "/deb/DEBIAN/control",
                         "Package: fxdeb\nVersion: 1:2.0-3\nArchitecture: all\nMaintainer: F <f@example.invalid>\n"
                         "Description: reader fixture\n Version: 9.9\n Package: evil\n Architecture: evil\n");
            int rc = 1;
            r.deb = kWork + "/fxdeb.deb";
            sh("dpkg-deb --build " + kWork + "/deb " + r.deb + " >/dev/null 2>&1", &rc);
            r.debOk = rc == 0;
        }
        return r;
    }();
    return f;
}

// GTEST_SKIP returns from the enclosing function, so this works only directly in a test body, not
// in a helper that returns a value. It also triggers the building of the fixtures, so it has to
// come before anything else that uses kWork.
#define NEED_RPM()                                                         \
    if (!fixtures().rpmOk) GTEST_SKIP() << "rpmbuild could not make the fixtures"
#define NEED_DEB()                                                         \
    if (!fixtures().debOk) GTEST_SKIP() << "dpkg-deb could not make the fixtures"

// The name and version given here are dummies that readInfo must replace; a test that still sees
// "placeholder" knows the header was not taken. An error thrown by readInfo passes on to the test,
// and the unique_ptr frees the package.
std::unique_ptr<Package> read_rpm(const std::string& path) {
    std::unique_ptr<Package> p(Package::createFromFile("placeholder", "0", path));
    p->readInfo();
    return p;
}

// Picks either the file dependencies or the named ones, keeping their order, since the two kinds
// share one list in the package.
std::vector<std::string> texts(const std::vector<DependencyPtr>& list, bool files) {
    std::vector<std::string> out;
    for (const auto& d : list) {
        if (d->isFile() == files) out.push_back(d->toString());
    }
    return out;
}

// Lets a test compare contents without depending on the order in which the dependencies come out
// of the header. It works on its own copy.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Returns the first provide with exactly this path, or nullptr. The pointer belongs to the
// package, which must outlive it. The cast is valid only because isFile() has been tested first.
const DependencyFile* file_provide(const Package& p, const std::string& path) {
    for (const auto& d : p.getProvides()) {
        if (d->isFile() && d->getName() == path) return static_cast<const DependencyFile*>(d.get());
    }
    return nullptr;
}

// What rpm itself reports for each file: path -> "mode digest link".
std::map<std::string, std::string> rpm_files(const std::string& path) {
    std::map<std::string, std::string> out;
    // The square brackets in the query format repeat it for each file, giving one line per file.
    for (const std::string& line :
         pmtest::lines_of(sh("rpm -qp --qf '[%{FILENAMES}|%{FILEMODES}|%{FILEMD5S}|%{FILELINKTOS}\\n]' " + path +
                             " 2>/dev/null"))) {
        // Only the first bar is split off here, so the value keeps the other three fields
        // together: "/opt/fxnone/link|41471||data" is stored under the path as "41471||data". The
        // empty middle field is the digest a link does not have.
        std::size_t bar = line.find('|');
        out[line.substr(0, bar)] = line.substr(bar + 1);
    }
    return out;
}

using pmtest::caught;

}  // namespace

TEST(RpmReader, HeaderFieldsAndDependencies) {
    NEED_RPM();
    auto p = read_rpm(fixtures().none);
    EXPECT_STREQ(p->getName(), "fxnone");
    EXPECT_EQ(p->getVersion().toString(), "1.0-1");
    EXPECT_FALSE(p->getVersion().hasEpoch());
    EXPECT_STREQ(p->getArch(), "noarch");
    EXPECT_EQ(std::to_string(p->getBuildTime()), trim(sh("rpm -qp --qf '%{BUILDTIME}' " + fixtures().none)));

    // rpmbuild adds rpmlib() requirements; they are dropped. /bin/sh is a
    // file requirement with mode 0; relations come from the sense bits.
    EXPECT_EQ(sorted(texts(p->getRequires(), false)),
              (std::vector<std::string>{"fxeq = 1.5", "fxlib <= 3", "fxplain", "fxtwo >= 2.0"}));
    ASSERT_EQ(texts(p->getRequires(), true), std::vector<std::string>{"/bin/sh"});
    for (const auto& r : p->getRequires()) {
        if (r->isFile()) EXPECT_EQ(static_cast<const DependencyFile*>(r.get())->getMode(), 0);
    }
    // The spec does not list "fxnone = 1.0-1"; rpmbuild adds a provide of the package's own name
    // and version.
    EXPECT_EQ(sorted(texts(p->getProvides(), false)), (std::vector<std::string>{"fxapi = 1.1", "fxnone = 1.0-1"}));
    EXPECT_EQ(texts(p->getConflicts(), false), std::vector<std::string>{"fxold < 0.5"});
    EXPECT_EQ(texts(p->getObsoletes(), false), std::vector<std::string>{"fxancient <= 1.0"});
    // In all four lists a dependency must point back to the package it was read into, not to some
    // temporary one.
    for (const auto& list : {p->getRequires(), p->getProvides(), p->getConflicts(), p->getObsoletes()}) {
        for (const auto& d : list) EXPECT_EQ(d->getMaster(), p.get());
    }
}

TEST(RpmReader, EpochNoneAndZero) {
    NEED_RPM();
    auto none = read_rpm(fixtures().none);
    auto zero = read_rpm(fixtures().zero);
    EXPECT_FALSE(none->getVersion().hasEpoch());
    EXPECT_TRUE(zero->getVersion().hasEpoch());
    EXPECT_EQ(zero->getVersion().getEpoch(), 0u);
    // The text form keeps the difference too: "0:1.0-1" here against "1.0-1" for fxnone.
    EXPECT_EQ(zero->getVersion().toString(), "0:1.0-1");
    // A written epoch 0 ranks above no epoch.
    EXPECT_TRUE(zero->getVersion() > none->getVersion());
}

TEST(RpmReader, FilesAsProvidesMatchWhatRpmReports) {
    NEED_RPM();
    for (const std::string& path : {fixtures().none, fixtures().zero}) {
        SCOPED_TRACE(path);
        auto p = read_rpm(path);
        const std::string name = p->getName();
        auto reported = rpm_files(path);
        ASSERT_FALSE(reported.empty());
        std::size_t files = 0;
        // Counts entries, not distinct paths. The inner long directory and the file in it are both
        // cut to the same 127 characters, and the count matches rpm's only if both entries are
        // kept.
        for (const auto& d : p->getProvides()) files += d->isFile();
        EXPECT_EQ(files, reported.size());

        // Each file keeps rpm's mode and the first 32 digits of its digest.
        for (const auto& kv : reported) {
            std::string full = kv.first;
            // Longer paths are stored cut, so a search for the full text would find nothing; they
            // are checked at the end of the loop.
            if (full.size() > 127) continue;
            const DependencyFile* f = file_provide(*p, full);
            ASSERT_NE(f, nullptr) << full;
            std::vector<std::string> parts;
            std::string rest = kv.second;
            // Cuts off one field per bar; what remains after the last bar is added below even when
            // empty. A regular file's "33188|<digest>|" thus gives three parts, the last one "".
            for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1))
                parts.push_back(rest.substr(0, bar));
            parts.push_back(rest);
            ASSERT_EQ(parts.size(), 3u);
            // rpm prints FILEMODES in decimal, file type bits included, so the number compares
            // directly with getMode().
            EXPECT_EQ(f->getMode(), std::stoi(parts[0])) << full;
            // Digest and link target share one value, and the target wins when there is one.
            // Otherwise 32 digits are the whole of an MD5 or the first half of a SHA-256, and a
            // directory's empty digest stays "".
            const std::string expected = parts[2].empty() ? parts[1].substr(0, 32) : parts[2];
            EXPECT_EQ(f->getMd5OrLink(), expected) << full;
        }

        const DependencyFile* data = file_provide(*p, "/opt/" + name + "/data");
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->isRegularFile());
        const DependencyFile* link = file_provide(*p, "/opt/" + name + "/link");
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->getMd5OrLink(), "data");
        // For a link the shared value holds the target, so there must be no digest to mistake it
        // for.
        EXPECT_EQ(link->getMd5(), nullptr);
        const DependencyFile* dir = file_provide(*p, "/opt/" + name + "/dir");
        ASSERT_NE(dir, nullptr);
        EXPECT_TRUE(dir->isDirectory());
        EXPECT_EQ(dir->getMd5OrLink(), "");

        // The path longer than 127 characters is cut to its first 127.
        const std::string longPath =
            "/opt/" + name + "/" + kLongDir + "/" + kLongDir + "/a-file-with-a-rather-long-name.txt";
        // Guards the test itself: if the names were shortened, the cut would no longer be
        // exercised.
        ASSERT_GT(longPath.size(), 127u);
        EXPECT_NE(file_provide(*p, longPath.substr(0, 127)), nullptr);
        EXPECT_EQ(file_provide(*p, longPath), nullptr);
    }
}

// The expected digests are computed from the contents rather than asked of rpm, so the texts
// written here must equal the output of the printf in kSpec byte for byte, final newline included.
TEST(RpmReader, Md5AndSha256FileDigests) {
    NEED_RPM();
    auto md5pkg = read_rpm(fixtures().none);
    auto shapkg = read_rpm(fixtures().zero);
    // The MD5 package's digest is the MD5 of the contents rpm packed.
    pmtest::spit(kWork + "/content", "data of fxnone\n");
    EXPECT_EQ(file_provide(*md5pkg, "/opt/fxnone/data")->getMd5OrLink(), md5_file(kWork + "/content"));
    // The SHA-256 package's digest keeps the first 16 bytes of the SHA-256.
    pmtest::spit(kWork + "/content", "data of fxzero\n");
    // sha256sum prints the digest followed by the file name; cut keeps just the 64 digits.
    const std::string sha = trim(sh("sha256sum " + kWork + "/content | cut -c1-64"));
    ASSERT_EQ(sha.size(), 64u);
    EXPECT_EQ(file_provide(*shapkg, "/opt/fxzero/data")->getMd5OrLink(), sha.substr(0, 32));
}

TEST(RpmReader, FileFacts) {
    NEED_RPM();
    auto p = read_rpm(fixtures().none);
    struct stat st;
    ASSERT_EQ(::stat(fixtures().none.c_str(), &st), 0);
    EXPECT_EQ(p->getSize(), st.st_size);
    EXPECT_EQ(p->getTime(), st.st_mtime);
    EXPECT_EQ(p->getMd5Hex(), md5_file(fixtures().none));
    EXPECT_TRUE(p->isFileMd5Valid());
}

TEST(RpmReader, SignatureWithUnknownKeyIsRead) {
    NEED_RPM();
    // NEED_RPM covers only the two builds; signing may still have failed on its own.
    if (!fixtures().signedOk) GTEST_SKIP() << "gpg or rpmsign could not sign the fixture";
    // rpm itself cannot verify it (no key) ...
    EXPECT_NE(sh("rpm -K " + fixtures().signedRpm + " 2>&1").find("NOT OK"), std::string::npos);
    // ... the reader takes it all the same.
    auto p = read_rpm(fixtures().signedRpm);
    EXPECT_STREQ(p->getName(), "fxnone");
    EXPECT_EQ(p->getVersion().toString(), "1.0-1");
}

// The three files fail at different stages: opening, recognising the format, and reading on after
// a good start. All must give the same error fields.
TEST(RpmReader, UnreadableFilesGiveErrPkgread) {
    NEED_RPM();
    struct Case {
        std::string path;
        const char* why;
    } cases[] = {
        {fixtures().corrupt, "not a package"},
        {fixtures().truncated, "truncated package"},
        {kWork + "/missing.rpm", "missing file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::unique_ptr<Package> p(Package::createFromFile("keep", "7.0", c.path));
        error e = caught([&] { p->readInfo(); });
        const std::string prefix = "Failed to read the " + c.path + " package file.: ";
        EXPECT_EQ(e.message().compare(0, prefix.size(), prefix), 0) << e.message();
        // Asks for at least two characters after the prefix, so a lone newline does not pass as a
        // reason.
        EXPECT_GT(e.message().size(), prefix.size() + 1) << "no reason given";
        EXPECT_EQ(e.eclass, error::C_SYSTEM);
        EXPECT_EQ(e.rep, 1);
        EXPECT_EQ(e.sys, 1);
        EXPECT_EQ(e.supp, 2);
        // The package keeps what it had.
        EXPECT_STREQ(p->getName(), "keep");
        EXPECT_EQ(p->getVersion().toString(), "7.0");
    }
}

TEST(DebReader, ControlFields) {
    NEED_DEB();
    std::unique_ptr<Package> p(Package::createFromFile("placeholder", "0", fixtures().deb));
    p->readInfo();
    EXPECT_STREQ(p->getName(), "fxdeb");
    // The version must have become a DebVersion, not just hold the right text. Casting the address
    // gives nullptr on a mismatch, where casting the reference would throw.
    ASSERT_NE(dynamic_cast<const DebVersion*>(&p->getVersion()), nullptr);
    EXPECT_EQ(p->getVersion().toString(), "1:2.0-3");
    // Set as given, not through setArch; the description's continuation
    // lines (" Version: 9.9", " Package: evil") are no fields.
    EXPECT_STREQ(p->getArch(), "all");
    EXPECT_EQ(p->getMd5Hex(), md5_file(fixtures().deb));
    struct stat st;
    ASSERT_EQ(::stat(fixtures().deb.c_str(), &st), 0);
    EXPECT_EQ(p->getSize(), st.st_size);
}

TEST(DebReader, EmptyArchitectureLeavesTheArch) {
    NEED_DEB();
    sh("mkdir -p " + kWork + "/noarch/DEBIAN");
    pmtest::spit(kWork + "/noarch/DEBIAN/control",
                 "Package: fxbare\nVersion: 1.0\nArchitecture:\nMaintainer: F <f@example.invalid>\nDescription: x\n");
    int rc = 1;
    // --nocheck skips dpkg-deb's checks of the control file, which the empty Architecture field
    // would otherwise have to pass.
    sh("dpkg-deb --nocheck --build " + kWork + "/noarch " + kWork + "/fxbare.deb >/dev/null 2>&1", &rc);
    ASSERT_EQ(rc, 0);
    std::unique_ptr<Package> p(Package::createFromFile("placeholder", "0", kWork + "/fxbare.deb"));
    // Set before readInfo, so that the final check can tell an arch left alone from one
    // overwritten with an empty string.
    p->setArchRaw("kept");
    p->readInfo();
    EXPECT_STREQ(p->getName(), "fxbare");
    EXPECT_STREQ(p->getArch(), "kept");
}

TEST(DebReader, HostileFileNamesAreReadAndRunNothing) {
    NEED_DEB();
    // The commands hidden in the names would create "pwned" in the working
    // directory, which is the fixtures' directory for this test.
    const std::string dir = kWork + "/hostile";
    sh("mkdir -p " + dir);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    // Each name tries another way out of quoting: a single quote, a command separator, both forms
    // of command substitution, a blank, a leading dash, a newline, and a mix of quotes with a
    // dollar sign.
    const std::vector<std::string> names = {
        "it's.deb", "semi;touch pwned;.deb", "$(touch pwned).deb", "`touch pwned`.deb",
        "with blank.deb", "-starts-with-dash.deb", "new\nline.deb", "a'b\"c d$e.deb",
    };
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        // The -- stops cp from taking the name with the leading dash as options.
        sh("cp -- " + fixtures().deb + " " + shell_quote(n));
        struct stat st;
        // stat goes through no shell, so it proves that the file exists under exactly this name
        // before the reader is tried on it.
        ASSERT_EQ(::stat(n.c_str(), &st), 0);
        // Both the absolute and the relative name; a relative name starting
        // with '-' is no option either.
        for (const std::string& path : {dir + "/" + n, n}) {
            std::unique_ptr<Package> p(Package::createFromFile("x", "0", path));
            p->readInfo();
            EXPECT_STREQ(p->getName(), "fxdeb");
            EXPECT_EQ(p->getVersion().toString(), "1:2.0-3");
            // The copies are identical to the fixture, so an equal digest shows that the MD5 step,
            // too, opened the file with the odd name.
            EXPECT_EQ(p->getMd5Hex(), md5_file(fixtures().deb));
        }
    }
    // "pwned" is relative, so this check has to run before the working directory is restored
    // below.
    struct stat st;
    EXPECT_NE(::stat("pwned", &st), 0) << "a file name ran a command";
    ASSERT_EQ(::chdir(cwd), 0);
}

TEST(DebReader, FailingDpkgAndEmptyFile) {
    NEED_DEB();
    // The first line is the signature of an ar archive, the container format of .deb files, so the
    // file starts correctly and only its contents are broken.
    pmtest::spit(kWork + "/broken.deb", "!<arch>\nnot really\n");
    std::unique_ptr<Package> p(Package::createFromFile("keep", "1.0", kWork + "/broken.deb"));
    error e = caught([&] { p->readInfo(); });
    EXPECT_EQ(e.eclass, error::C_SYSTEM);
    EXPECT_NE(e.message().find("in execution of dpkg"), std::string::npos) << e.message();
    EXPECT_STREQ(p->getName(), "keep");
}

namespace {
// readFileInfo is the readers' own step; reach it directly.
struct FileFactsProbe : Package {
    // readFileInfo takes no argument, so the path has to be set on the package beforehand.
    FileFactsProbe(const std::string& file) : Package("probe", "1.0") { setFileName(file); }
    using Package::readFileInfo;
};
}  // namespace

TEST(FileFacts, EmptyAndVanishedFiles) {
    // Called for its side effect: it creates the work directory and the empty file.
    fixtures();
    // Must exist before readFileInfo runs, because the complaint about the size is looked up in
    // what it captured.
    pmtest::LogCapture log;
    FileFactsProbe empty(fixtures().empty);
    // A size of 0 is logged as an error but does not stop the call: the digest is still computed,
    // and the one expected below is the MD5 of no input.
    empty.readFileInfo();
    EXPECT_EQ(empty.getSize(), 0);
    EXPECT_EQ(empty.getMd5Hex(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_TRUE(log.has("ERROR: Can't get size for " + fixtures().empty));

    FileFactsProbe gone(kWork + "/no-such-file.rpm");
    // A vanished file does throw, and the error is the one about the checksum, with class
    // C_INTERNAL rather than the C_SYSTEM of an unreadable package.
    error e = caught([&] { gone.readFileInfo(); });
    EXPECT_EQ(e.message(), "Unable to get MD5 checksum of " + kWork + "/no-such-file.rpm file.\n");
    EXPECT_EQ(e.eclass, error::C_INTERNAL);
    EXPECT_EQ(e.supp, 3);
}
