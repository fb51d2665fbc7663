/*
 * Checks how Opsys recognises a system, prints it and judges whether a build fits a machine. The
 * detection tests point opsys_detect at a fixture tree instead of the real root, while the default
 * Opsys examines the machine itself once and keeps that record for the process. The overrides are
 * static and affect every detection, so a test that sets them must clear them again before the
 * next one. The compatibility tests call the record of the build and pass the machine's as the
 * argument.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <regex>
#include <sstream>

#include "common/base/Log.h"
#include "common/system/Opsys.h"
#include "unit/test_files.h"

namespace {

std::string fixture(const std::string& name) {
    return std::string(CADRELLE_SOURCE_DIR) + "/tests/fixtures/opsys/" + name;
}

// The expected architecture comes from the running kernel, because a fixture tree does not
// determine it.
std::string machine() {
    struct utsname u;
    uname(&u);
    return u.machine;
}

std::string printed(const Opsys::opsys_rep& rep) {
    std::ostringstream os;
    rep.print(os);
    return os.str();
}

// Sets two overrides and clears all five on leaving the scope, so a test may assign the other
// three directly once this object exists. An empty string means that the detected value stays.
struct Overrides {
    Overrides(const std::string& vendor, const std::string& version) {
        Opsys::override_vendor = vendor;
        Opsys::override_version = version;
    }
    ~Overrides() {
        Opsys::override_name.clear();
        Opsys::override_vendor.clear();
        Opsys::override_version.clear();
        Opsys::override_arch.clear();
        Opsys::override_environment.clear();
    }
};

}  // namespace

// Each tree holds the release files (and /proc entries) of one system.
TEST(OpsysDetect, ReleaseFileTrees) {
    struct Case {
        const char* tree;
        const char* vendor;
        const char* version;
        const char* environment;
    } cases[] = {
        {"debian12", "Debian", "12.5", ""},
        {"debian-sid", "Debian", "", ""},                // "buster/sid" has no version
        {"ubuntu1604", "Ubuntu", "16.04", ""},           // lsb-release alone decides
        {"lsb-id-only", "Debian", "9.4", ""},            // release file replaces the vendor
        {"centos7", "CentOS", "7.9.2009", ""},
        {"rhel6", "RedHat", "el6.10", ""},
        {"rhel-es", "RedHat", "es3", ""},
        {"cloudlinux7", "CloudLinux", "7.9", ""},
        {"cloudlinux-redhat-release", "CloudLinux", "6.10", ""},
        {"voravez", "VORavez", "7.3", ""},
        {"kn-centos", "CentOS", "7.9.2009", "kn"},      // inside a container
        {"kn-cloudlinux", "CloudLinux", "7.9", ""},      // never on CloudLinux
        {"kn-host", "CentOS", "7.9.2009", ""},           // envID 0 is the host
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        // Only the vendor, version and environment depend on the tree. Name and architecture are
        // the same for all of them, even for the empty tree.
        Opsys::opsys_detect d(fixture(c.tree));
        EXPECT_EQ(d.vendor, c.vendor) << c.tree;
        EXPECT_EQ(d.version, c.version) << c.tree;
        EXPECT_EQ(d.environment, c.environment) << c.tree;
        EXPECT_EQ(d.name, "Linux") << c.tree;
        EXPECT_EQ(d.arch, machine()) << c.tree;
    }
}

TEST(OpsysDetect, OverrideFillsVersionOfReleaseLineWithoutDigits) {
    // The empty vendor leaves the detected Debian in place, and the version fills the gap that the
    // tree leaves.
    Overrides o("", "10");
    Opsys::opsys_detect d(fixture("debian-sid"));
    EXPECT_EQ(d.vendor, "Debian");
    EXPECT_EQ(d.version, "10");
}

TEST(OpsysDetect, OverridesReplaceEveryField) {
    Overrides o("Ubuntu", "20.04");
    Opsys::override_name = "Other";
    Opsys::override_arch = "i686";
    Opsys::override_environment = "kn";
    Opsys::opsys_detect d(fixture("centos7"));
    // The printed order is vendor, name, version, architecture, which differs from the
    // constructor's order of name before vendor.
    EXPECT_EQ(printed(d), "'Ubuntu' 'Other' '20.04' 'i686' under kn");
}

TEST(OpsysDetect, LogsTheResult) {
    // The log has to be open before the next line, since the constructor itself writes the
    // message.
    Log::open_file("/tmp/opsys.log", true);
    Opsys::opsys_detect d(fixture("kn-centos"));
    std::string text = testutil::slurp("/tmp/opsys.log");
    EXPECT_NE(text.find("Got OS name Linux, vendor CentOS, version 7.9.2009, arch " + machine() +
                        ", environment kn\n"),
              std::string::npos)
        << text;
}

// The machine the tests run on is Debian 12.
TEST(OpsysDetect, ThisMachine) {
    Opsys os;
    std::string text = printed(*os);
    std::cout << "Detected: " << text << std::endl;
    // regex_match() must cover the whole text, so 12 and 12.5 pass while 120 or a trailing "under
    // ..." does not.
    EXPECT_TRUE(std::regex_match(text, std::regex("'Debian' 'Linux' '12(\\.[0-9]+)*' '" + machine() + "'")))
        << text;
    EXPECT_TRUE(os.isDebianLike());
    EXPECT_FALSE(os.isRedHatLike());
    // One record per process: later overrides do not change it.
    Opsys::override_vendor = "CentOS";
    EXPECT_EQ(Opsys()->vendor, "Debian");
    // Both objects must yield the same address, which shows that they share one record and do not
    // merely hold equal copies.
    EXPECT_EQ(Opsys().operator->(), os.operator->());
    // Cleared by hand, as no Overrides object guards this test.
    Opsys::override_vendor.clear();
}

TEST(OpsysPrint, WithAndWithoutEnvironment) {
    EXPECT_EQ(printed(*Opsys("Linux", "CentOS", "7.9.2009", "x86_64", "kn")),
              "'CentOS' 'Linux' '7.9.2009' 'x86_64' under kn");
    // An empty environment drops the "under" part altogether.
    EXPECT_EQ(printed(*Opsys("Linux", "Debian", "12", "x86_64", "")), "'Debian' 'Linux' '12' 'x86_64'");
}

TEST(OpsysFamily, Vendors) {
    for (const char* v : {"CentOS", "RedHat", "CloudLinux", "VORavez"}) {
        EXPECT_TRUE(Opsys("Linux", v, "", "", "").isRedHatLike()) << v;
        EXPECT_FALSE(Opsys("Linux", v, "", "", "").isDebianLike()) << v;
    }
    for (const char* v : {"Debian", "Ubuntu"}) {
        EXPECT_TRUE(Opsys("Linux", v, "", "", "").isDebianLike()) << v;
        EXPECT_FALSE(Opsys("Linux", v, "", "", "").isRedHatLike()) << v;
    }
    // Vendor names are compared exactly, including case and spaces. These belong to neither
    // family, so a false isRedHatLike() does not imply a Debian-like system.
    for (const char* v : {"centos", "Red Hat", "", "Microsoft"}) {
        EXPECT_FALSE(Opsys("Linux", v, "", "", "").isRedHatLike()) << v;
        EXPECT_FALSE(Opsys("Linux", v, "", "", "").isDebianLike()) << v;
    }
}

TEST(OpsysCompat, Versions) {
    // How much of the version counts depends on the vendor. Ubuntu needs both parts: 16.04 does
    // not fit 16.10. Debian and the Red Hat family compare the leading number, so 9.4 fits 9.13
    // and el6.3 fits el6.10, but 9 does not fit 10.1. For Microsoft the part before the dash
    // decides. An empty version on either side passes in the lenient rows.
    struct Case {
        const char* vendor;
        const char* build;
        const char* machine;
        bool lenient;
        bool fits;
    } cases[] = {
        {"Ubuntu", "16.04", "16.04", false, true},
        {"Ubuntu", "16.04", "16.10", false, false},
        {"Ubuntu", "16", "16.04", false, false},
        {"Ubuntu", "", "16.04", true, true},
        {"Ubuntu", "", "16.04", false, false},
        {"Debian", "9.4", "9.13", false, true},
        {"Debian", "9", "10.1", false, false},
        {"CentOS", "7", "7.9.2009", false, true},
        {"RedHat", "el6.3", "el6.10", false, true},
        {"CloudLinux", "7.2", "7.9", false, true},
        {"VORavez", "6.0", "7.3", false, false},
        {"Microsoft", "2008-R2", "2008-SP1", false, true},
        {"Microsoft", "2008-R2", "2012-R2", false, false},
        {"Debian", "12", "", true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Opsys("Linux", c.vendor, c.build, "x86_64", "").isVersionCompatible(c.machine, c.lenient),
                  c.fits)
            << c.vendor << " " << c.build << " on " << c.machine << (c.lenient ? " lenient" : "");
}

TEST(OpsysCompat, Architectures) {
    // The relation has a direction: an i386 build fits an i686 machine, but not the reverse. It is
    // no plain ordering either, as i386 fits i586 and i686 but not i486, and no 32-bit build here
    // fits x86_64. An empty build architecture passes only leniently.
    struct Case {
        const char* build;
        const char* machine;
        bool lenient;
        bool fits;
    } cases[] = {
        {"i386", "i686", false, true},  {"i486", "i686", false, true},  {"i586", "i686", false, true},
        {"i686", "i386", false, false}, {"i386", "i586", false, true},  {"i686", "i586", false, false},
        {"i386", "x86_64", false, false}, {"x86_64", "x86_64", false, true}, {"", "x86_64", false, false},
        {"", "x86_64", true, true},     {"i386", "i486", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Opsys("Linux", "CentOS", "7", c.build, "").isArchCompatible(c.machine, c.lenient), c.fits)
            << c.build << " on " << c.machine << (c.lenient ? " lenient" : "");
}

TEST(OpsysCompat, WholeSystems) {
    Opsys machine("Linux", "CentOS", "7.9.2009", "x86_64", "kn");
    // Strict mode needs every compared field filled in, while lenient mode forgives empty ones but
    // not wrong ones. Version "7" fits 7.9.2009 with the vendor CentOS, yet without a vendor the
    // two texts differ and even lenient mode refuses. A RedHat build does not fit CentOS although
    // both are of one family.
    struct Case {
        Opsys build;
        bool strict, lenient;
    } cases[] = {
        {Opsys("Linux", "CentOS", "7", "x86_64", ""), true, true},  // environment not compared
        {Opsys("Linux", "", "7.9.2009", "x86_64", ""), false, true},
        {Opsys("Linux", "", "", "", ""), false, true},
        // without a vendor no family rule applies: versions must be equal
        {Opsys("Linux", "", "7", "x86_64", ""), false, false},
        {Opsys("", "CentOS", "7", "x86_64", ""), false, true},
        {Opsys("Linux", "RedHat", "7", "x86_64", ""), false, false},
        {Opsys("Linux", "CentOS", "6", "x86_64", ""), false, false},
        {Opsys("Linux", "CentOS", "7", "i386", ""), false, false},
        {Opsys("Linux", "CentOS", "", "", ""), false, true},
    };
    // Each build is asked in both modes, so a row also shows whether leniency makes the
    // difference.
    for (const auto& c : cases) {
        EXPECT_EQ(c.build.isCompatible(machine, false), c.strict) << printed(*c.build);
        EXPECT_EQ(c.build.isCompatible(machine, true), c.lenient) << printed(*c.build);
    }
}
