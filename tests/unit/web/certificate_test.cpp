// The web interface's self-signed certificate as openssl reads it: version
// 3, SHA-256 over a 2048-bit RSA key, 365 days, the build's subject as its
// own issuer, a serial of 64 bits; the file 0600 with the key first, kept by
// a second run, made anew when expired or unreadable, and absent after a
// write that fails for want of space.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>

#include "common/base/error.h"
#include "common/system/fileops.h"
#include "installer/web/SelfSignedCertificate.h"
#include "unit/test_files.h"

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

class CertificateFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = get_home_dir() + "/.cadrelle";
        pem_ = dir_ + "/cadrelle.pem";
        ::unlink(pem_.c_str());
    }
    void TearDown() override { ::unlink(pem_.c_str()); }
    std::string dir_, pem_;
};

TEST_F(CertificateFile, AsOpensslReadsIt) {
    EXPECT_EQ(web::selfSignedCertificatePath(), pem_);
    const std::string first = testutil::slurp(pem_);
    EXPECT_EQ(first.find("-----BEGIN PRIVATE KEY-----"), 0u) << "the key block first";
    EXPECT_NE(first.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(pem_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string text = run("openssl x509 -noout -text -in " + pem_);
    EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
    EXPECT_NE(text.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos);
    EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
    const std::string subject = run("openssl x509 -noout -subject -nameopt RFC2253 -in " + pem_);
    const std::string issuer = run("openssl x509 -noout -issuer -nameopt RFC2253 -in " + pem_);
    EXPECT_EQ(subject.substr(subject.find('=') + 1), issuer.substr(issuer.find('=') + 1));
    for (const char* field : {"C=", "L=", "O=", "CN=", "emailAddress="})
        EXPECT_NE(subject.find(field), std::string::npos) << field << " in " << subject;
    // 365 days to the second.
    const std::string dates = run("openssl x509 -noout -startdate -enddate -dateopt iso_8601 -in " + pem_);
    std::smatch m;
    std::regex span("notBefore=(\\S+ \\S+)\\s+notAfter=(\\S+ \\S+)");
    ASSERT_TRUE(std::regex_search(dates, m, span)) << dates;
    auto seconds = [](const std::string& iso) {
        struct tm tm = {};
        strptime(iso.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
        return timegm(&tm);
    };
    EXPECT_EQ(seconds(m[2]) - seconds(m[1]), 365L * 24 * 3600) << dates;
    // A serial of 64 bits: 16 hex digits with the top bit set.
    const std::string serial = run("openssl x509 -noout -serial -in " + pem_);
    ASSERT_EQ(serial.compare(0, 7, "serial="), 0) << serial;
    std::string hex = serial.substr(7);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    EXPECT_EQ(hex.size(), 16u) << hex;
    EXPECT_GE(std::stoul(hex.substr(0, 1), nullptr, 16), 8u) << hex;

    EXPECT_EQ(web::selfSignedCertificatePath(), pem_);
    EXPECT_EQ(testutil::slurp(pem_), first) << "a second run keeps the file";
    // Two generations never share a serial (or a key).
    ::unlink(pem_.c_str());
    web::selfSignedCertificatePath();
    EXPECT_NE(run("openssl x509 -noout -serial -in " + pem_), serial);
}

TEST_F(CertificateFile, ExpiredOrUnreadableIsMadeAnew) {
    struct Case {
        const char* label;
        std::string make;
    };
    const Case cases[] = {
        {"expired", "LD_PRELOAD=" CADRELLE_FAKETIME_LIB " FAKETIME=-400d openssl req -x509 -newkey rsa:2048 -nodes "
                    "-days 365 -subj /CN=old -keyout " + pem_ + ".k -out " + pem_ + ".c 2>/dev/null && cat " + pem_ +
                    ".k " + pem_ + ".c > " + pem_ + " && rm " + pem_ + ".k " + pem_ + ".c"},
        {"unreadable", "echo not a certificate > " + pem_},
    };
    for (const Case& c : cases) {
        ::unlink(pem_.c_str());
        ASSERT_EQ(std::system(c.make.c_str()), 0) << c.label;
        const std::string before = testutil::slurp(pem_);
        web::selfSignedCertificatePath();
        EXPECT_NE(testutil::slurp(pem_), before) << c.label;
        EXPECT_NE(run("openssl x509 -noout -subject -in " + pem_).find("emailAddress"), std::string::npos) << c.label;
    }
}

TEST_F(CertificateFile, FullDiskLeavesNoFile) {
    ASSERT_EQ(::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=4k,mode=0700"), 0) << dir_;
    std::system(("dd if=/dev/zero of=" + dir_ + "/filler bs=1024 count=64 2>/dev/null").c_str());
    try {
        web::selfSignedCertificatePath();
        ADD_FAILURE() << "no error on a full disk";
    } catch (const error& e) {
        EXPECT_NE(e.message().find(pem_), std::string::npos) << e.message();
    }
    const std::string left = run("ls -A " + dir_);
    EXPECT_EQ(left, "filler\n") << "neither the file nor a temporary one stays";
    ::umount(dir_.c_str());
}

}  // namespace
