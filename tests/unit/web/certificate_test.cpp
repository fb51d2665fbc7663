// The web interface's self-signed certificate: made once under ~/.cadrelle
// with mode 0600, holding the key and the certificate, and kept afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/system/fileops.h"
#include "installer/web/SelfSignedCertificate.h"
#include "unit/test_files.h"

TEST(SelfSignedCertificate, MadeOnceAndKept) {
    const std::string pem = get_home_dir() + "/.cadrelle/cadrelle.pem";
    ::unlink(pem.c_str());
    EXPECT_EQ(web::selfSignedCertificatePath(), pem);
    const std::string first = testutil::slurp(pem);
    EXPECT_NE(first.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    EXPECT_NE(first.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(pem.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(web::selfSignedCertificatePath(), pem);
    EXPECT_EQ(testutil::slurp(pem), first);
}
