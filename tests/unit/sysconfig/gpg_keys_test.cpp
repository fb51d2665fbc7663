// Signing-key import against the real tools: rpm with a private database
// (named by %_dbpath in a private HOME), gpg with private homes for the
// throwaway keys, and APT keyrings under /etc, which nsrun.sh overlays.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/base/StringUtils.h"
#include "common/system/Opsys.h"
#include "installer/catalog/BuildInfFile.h"
#include "installer/sysconfig/GpgKeyManager.h"
#include "unit/package_model_support.h"

namespace {

using pmtest::caught;
using pmtest::run;
using pmtest::slurp;
using pmtest::spit;

const std::string kDir = "/tmp/gpg_keys_test";

// A throwaway key pair in a gpg home of its own.
struct Key {
    std::string home;
    std::string armored;
    std::string rpmVersion;  // rpm names a key gpg-pubkey-<last 8 digits of its id>

    // Signs the file detached; the signature's path.
    std::string sign(const std::string& file) const {
        run("gpg --batch --homedir " + home + " --yes --detach-sign --output " + file + ".sig " + file +
            " 2>/dev/null");
        return file + ".sig";
    }
};

// Keys by name: "current" and "former" carry the product's two user ids,
// "vendor" another vendor's; the "new-" ones are later keys of the same ids.
const std::map<std::string, Key>& keys() {
    static std::map<std::string, Key> made = [] {
        std::map<std::string, Key> out;
        if (!pmtest::have_tool("gpg")) return out;
        const auto& ids = YumGpgKeyManager::productKeyUserIds();
        const std::vector<std::pair<std::string, std::string>> wanted = {
            {"current", ids[0]},     {"former", ids[1]},     {"vendor", "Other Vendor <keys@vendor.example>"},
            {"new-current", ids[0]}, {"new-former", ids[1]},
        };
        for (const auto& w : wanted) {
            Key k;
            k.home = kDir + "/gnupg-" + w.first;
            run("mkdir -p -m 700 " + k.home);
            run("gpg --batch --homedir " + k.home + " --pinentry-mode loopback --passphrase '' --quick-gen-key '" +
                w.second + "' rsa2048 sign never 2>/dev/null");
            k.armored = run("gpg --batch --homedir " + k.home + " --armor --export 2>/dev/null");
            if (k.armored.find("BEGIN PGP PUBLIC KEY BLOCK") == std::string::npos) return std::map<std::string, Key>();
            k.rpmVersion = pmtest::lines_of(run("gpg --batch --homedir " + k.home +
                                                " --with-colons --list-keys 2>/dev/null | awk -F: '/^pub/{print "
                                                "tolower(substr($5, 9))}'"))
                               .at(0);
            out[w.first] = k;
        }
        return out;
    }();
    return made;
}

// Environment variable for the life of the holder.
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvVar() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    std::string old_;
};

// A fresh private rpm database reached through HOME, with the keys given
// installed.
class RpmDatabase {
public:
    explicit RpmDatabase(const std::vector<std::string>& installed) : home_("HOME", kDir + "/home") {
        run("rm -rf " + kDir + "/home " + kDir + "/db && mkdir -p " + kDir + "/home " + kDir + "/db");
        spit(kDir + "/home/.rpmmacros", "%_dbpath " + kDir + "/db\n");
        run("rpm --initdb");
        for (const std::string& name : installed) {
            spit(kDir + "/k.asc", keys().at(name).armored);
            run("rpm --import " + kDir + "/k.asc");
        }
    }
    // The versions of the installed keys, sorted.
    std::vector<std::string> versions() const {
        std::vector<std::string> out =
            pmtest::lines_of(run("rpm -qa 'gpg-pubkey*' --queryformat '%{Version}\\n'"));
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    EnvVar home_;
};

std::vector<std::string> tempKeyFiles() {
    std::vector<std::string> out;
    if (DIR* d = ::opendir("/tmp")) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("gpg.", 0) == 0) out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

#define REQUIRE_TOOLS()                                                                       \
    if (keys().empty() || !pmtest::have_tool("rpm")) GTEST_SKIP() << "gpg or rpm is missing"

}  // namespace

TEST(GpgKeyManager, ChosenByOperatingSystem) {
    struct Case {
        const char* vendor;
        const char* kind;  // "apt", "yum" or "" for the error
    } cases[] = {
        {"Debian", "apt"}, {"Ubuntu", "apt"},     {"CentOS", "yum"}, {"RedHat", "yum"},
        {"CloudLinux", "yum"}, {"VORavez", "yum"}, {"FreeBSD", ""},   {"Apple", ""},
    };
    for (const Case& c : cases) {
        Opsys os("Linux", c.vendor, "1", "x86_64", "");
        if (!*c.kind) {
            error e = caught([&] { createGpgKeyManager(os); });
            EXPECT_EQ(e.message(), "GpgKeyManager is not implemented for current OS\n") << c.vendor;
            EXPECT_EQ(e.eclass, 1);
            EXPECT_EQ(e.supp, 3);
            continue;
        }
        std::unique_ptr<GpgKeyManager> m = createGpgKeyManager(os);
        EXPECT_EQ(dynamic_cast<AptGpgKeyManager*>(m.get()) != nullptr, std::string(c.kind) == "apt") << c.vendor;
        EXPECT_EQ(dynamic_cast<YumGpgKeyManager*>(m.get()) != nullptr, std::string(c.kind) == "yum") << c.vendor;
    }
}

// The product's old keys go once, before the first import; every distinct
// key of the run is imported and stays, whatever its user id; other
// vendors' keys are not touched.
TEST(GpgKeyManager, RpmReplacesTheProductKeysOnce) {
    REQUIRE_TOOLS();
    RpmDatabase db({"current", "former", "vendor"});
    ASSERT_EQ(db.versions().size(), 3u);
    pmtest::LogCapture log;
    {
        YumGpgKeyManager m;
        m.importKey(keys().at("new-current").armored);
        m.importKey(keys().at("new-former").armored);
        m.importKey(keys().at("new-current").armored);
    }
    // Same user ids, other keys: the old ones are gone, both new ones stay.
    std::vector<std::string> want = {keys().at("new-current").rpmVersion, keys().at("new-former").rpmVersion,
                                     keys().at("vendor").rpmVersion};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(db.versions(), want);
    std::string text = log.text();
    std::size_t removals = 0;
    for (std::size_t at = 0; (at = text.find("rpm -e --allmatches", at)) != std::string::npos; ++at) ++removals;
    EXPECT_EQ(removals, 1u) << text;
    EXPECT_TRUE(tempKeyFiles().empty());
}

TEST(GpgKeyManager, RpmWithoutProductKeysRemovesNothing) {
    REQUIRE_TOOLS();
    RpmDatabase db({"vendor"});
    pmtest::LogCapture log;
    YumGpgKeyManager().importKey(keys().at("new-current").armored);
    std::vector<std::string> want = {keys().at("new-current").rpmVersion, keys().at("vendor").rpmVersion};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(db.versions(), want);
    EXPECT_FALSE(log.has("rpm -e"));
}

// The query's output reaches the removal command as words, never as shell
// text; lines without a blank are skipped; a failing query removes nothing.
TEST(GpgKeyManager, RpmQueryOutputIsParsedAndQuoted) {
    const std::string bin = kDir + "/fakebin";
    run("rm -rf " + bin + " && mkdir -p " + bin);
    const std::string& current = YumGpgKeyManager::productKeyUserIds()[0];
    const std::string& former = YumGpgKeyManager::productKeyUserIds()[1];
    spit(kDir + "/query", "gpg-pubkey-aaaa-1 gpg(" + current + ")\n" + "no-blank-here\n" +
                              "gpg-pubkey-$(touch${IFS}" + kDir + "/pwned)-1 " + former + " public key\n" +
                              "gpg-pubkey-cccc-1 gpg(Someone Else <x@y>)\n" + "gpg-pubkey-dddd-1 gpg(" + former +
                              ") trailing\n");
    spit(bin + "/rpm",
         "#!/bin/sh\n"
         "case \"$1\" in\n"
         "  -qa) [ -e " + kDir + "/query-fails ] && { echo 'db locked' >&2; exit 1; }; cat " + kDir + "/query ;;\n"
         "  -e) shift; for a in \"$@\"; do echo \"$a\"; done > " + kDir + "/removed ;;\n"
         "esac\n");
    ::chmod((bin + "/rpm").c_str(), 0755);
    EnvVar path("PATH", bin + ":" + std::getenv("PATH"));

    pmtest::LogCapture log;
    YumGpgKeyManager::removeInstalledOrvikKeys();
    EXPECT_EQ(slurp(kDir + "/removed"), "--allmatches\ngpg-pubkey-aaaa-1\ngpg-pubkey-$(touch${IFS}" + kDir +
                                            "/pwned)-1\n");
    EXPECT_FALSE(pmtest::run("test -e " + kDir + "/pwned && echo yes") == "yes\n");
    EXPECT_TRUE(log.has("Unable to find whitespace delimeter in line: no-blank-here"));

    run("rm -f " + kDir + "/removed && touch " + kDir + "/query-fails");
    YumGpgKeyManager::removeInstalledOrvikKeys();
    EXPECT_EQ(slurp(kDir + "/removed"), "");
    EXPECT_TRUE(log.has("removeInstalledOrvikKeys: rpm -qa 'gpg-pubkey*'"));
    EXPECT_TRUE(log.has("db locked"));
}

// APT: every key becomes a keyring file of its own that apt's verifier
// accepts for that key alone; nothing lands in APT's global trusted set.
TEST(GpgKeyManager, AptKeyringPerKey) {
    REQUIRE_TOOLS();
    if (!pmtest::have_tool("gpgv")) GTEST_SKIP() << "gpgv is missing";
    const std::string trustedBefore = run("cd /etc/apt && md5sum trusted.gpg trusted.gpg.d/* 2>&1");
    const Key& a = keys().at("new-current");
    const Key& b = keys().at("vendor");

    const std::string pathA = AptGpgKeyManager::keyringPath(a.armored);
    const std::string pathB = AptGpgKeyManager::keyringPath(b.armored);
    EXPECT_NE(pathA, pathB);
    EXPECT_EQ(pathA, AptGpgKeyManager::keyringPath("\n" + a.armored + "\n"));
    EXPECT_EQ(pathA.rfind("/etc/apt/keyrings/", 0), 0u);
    run("rm -f " + pathA + " " + pathB);

    {
        AptGpgKeyManager m;
        m.importKey(a.armored);
        m.importKey(b.armored);
    }
    struct stat st;
    ASSERT_EQ(::stat(pathA.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    spit(kDir + "/data", "signed content\n");
    std::string sigA = a.sign(kDir + "/data");
    int rc = 0;
    run("gpgv --keyring " + pathA + " " + sigA + " " + kDir + "/data 2>/dev/null", &rc);
    EXPECT_EQ(rc, 0) << "the key's own keyring verifies its signature";
    run("gpgv --keyring " + pathB + " " + sigA + " " + kDir + "/data 2>/dev/null", &rc);
    EXPECT_NE(rc, 0) << "another key's keyring does not";

    EXPECT_EQ(run("cd /etc/apt && md5sum trusted.gpg trusted.gpg.d/* 2>&1"), trustedBefore);
    EXPECT_TRUE(tempKeyFiles().empty());
}

// What gpg refuses, or what is not a public key, leaves no keyring and
// raises nothing: APT then refuses the repository.
TEST(GpgKeyManager, AptRefusedKeysLeaveNoKeyring) {
    REQUIRE_TOOLS();
    const Key& a = keys().at("new-former");
    const std::string secret =
        run("gpg --batch --homedir " + a.home + " --pinentry-mode loopback --passphrase '' --armor "
            "--export-secret-keys 2>/dev/null");
    ASSERT_NE(secret.find("PRIVATE KEY BLOCK"), std::string::npos);
    for (const std::string& key : {std::string("not a key"), secret}) {
        const std::string path = AptGpgKeyManager::keyringPath(key);
        AptGpgKeyManager().importKey(key);
        struct stat st;
        EXPECT_NE(::stat(path.c_str(), &st), 0) << key.substr(0, 40);
    }
    EXPECT_TRUE(tempKeyFiles().empty());
}

// A key in a build file, however the file spells its line breaks (plainly,
// as an editor leaves them, in a CDATA section, or as references), reaches
// APT as a keyring that verifies the key's signatures.
TEST(GpgKeyManager, AptKeyFromABuildFile) {
    if (keys().empty() || !pmtest::have_tool("gpgv")) GTEST_SKIP() << "gpg or gpgv is missing";
    const Key& k = keys().at("former");
    std::string indented, crlf, references;
    for (const std::string& line : pmtest::lines_of(k.armored)) {
        indented += "    " + line + "\n";
        crlf += line + "\r\n";
        references += line + "&#10;";
    }
    struct Case {
        const char* label;
        std::string element;
    } cases[] = {
        {"plain, indented", "<gpg_public_key>\n" + indented + "  </gpg_public_key>"},
        {"plain, CRLF line ends", "<gpg_public_key>\r\n" + crlf + "</gpg_public_key>"},
        {"CDATA", "<gpg_public_key><![CDATA[\n" + k.armored + "]]></gpg_public_key>"},
        {"references", "<gpg_public_key>" + references + "</gpg_public_key>"},
    };
    spit(kDir + "/data", "signed content\n");
    const std::string sig = k.sign(kDir + "/data");
    for (const Case& c : cases) {
        spit(kDir + "/build.inf3",
             "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" environment=\"\" "
             "build_dir=\"dist\" gpgcheck=\"yes\">\n  " + c.element + "\n"
             "  <product id=\"p\"><release id=\"r\" version=\"1.0\"/></product>\n"
             "  <component name=\"base\" description=\"Base\"><keypackages><keypackage name=\"base-pkg\"/>"
             "</keypackages></component>\n</build>\n");
        std::string key;
        try {
            key = BuildInfFile(kDir + "/build.inf3", "p/build.inf3").gpg_public_key;
        } catch (const error& e) {
            ADD_FAILURE() << c.label << ": " << e.message();
            continue;
        }
        EXPECT_EQ(trim(key), trim(k.armored)) << c.label;
        const std::string keyring = AptGpgKeyManager::keyringPath(key);
        run("rm -f " + keyring);
        AptGpgKeyManager().importKey(key);
        int rc = 1;
        run("gpgv --keyring " + keyring + " " + sig + " " + kDir + "/data 2>/dev/null", &rc);
        EXPECT_EQ(rc, 0) << c.label;
    }
}
