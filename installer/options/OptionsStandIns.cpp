// Where Options reaches other parts of the installer (see
// OptionsStandIns.h): forwards to the parts that exist, and small stand-ins
// for the console dialogs' no-clear flag and the web interface's
// certificate, which later parts replace.
#include "installer/options/OptionsStandIns.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "common/base/Log.h"
#include "common/system/Opsys.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "installer/options/Options.h"
#include "installer/driver/Reporter.h"
#include "installer/options/RcFile.h"

namespace {
bool g_noClear = false;  // stand-in until the console dialogs own it
}  // namespace

namespace options_links {

void setXmlOutput(bool on) { Reporter::xmlOutput = on; }
bool xmlOutput() { return Reporter::xmlOutput; }
void setStatusPrefix(const std::string& prefix) { Reporter::statusPrefix = prefix; }
std::string statusPrefix() { return Reporter::statusPrefix; }

namespace {
std::string& overrideOf(OsField field) {
    switch (field) {
        case OS_NAME: return Opsys::override_name;
        case OS_VENDOR: return Opsys::override_vendor;
        case OS_VERSION: return Opsys::override_version;
        case OS_ARCH: return Opsys::override_arch;
        case OS_ENVIRONMENT: break;
    }
    return Opsys::override_environment;
}
}  // namespace

void setOsOverride(OsField field, const std::string& value) { overrideOf(field) = value; }
std::string osOverride(OsField field) { return overrideOf(field); }

void setNoClear(bool on) { g_noClear = on; }
bool noClear() { return g_noClear; }

// Stand-in until the web interface's SelfSignedCertificate exists: an RSA
// key and a certificate signed with it, both in one PEM file (mode 0600)
// under ~/.cadrelle, made on first use.
std::string selfSignedCertificatePath() {
    const std::string dir = get_home_dir() + "/.cadrelle";
    const std::string path = dir + "/cadrelle.pem";
    fileops::create_directory(dir);  // raises err_mkdir when it cannot
    if (fileops::exists(path)) return path;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    bool ok = key && cert;
    if (ok) {
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(time(nullptr)));
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
        X509_set_pubkey(cert.get(), key.get());
        char host[256] = "localhost";
        gethostname(host, sizeof host - 1);
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(host), -1, -1, 0);
        X509_set_issuer_name(cert.get(), name);
        ok = X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    }
    std::string pem;
    if (ok) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        ok = bio && PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) &&
             PEM_write_bio_X509(bio.get(), cert.get());
        if (ok) {
            char* data = nullptr;
            long len = BIO_get_mem_data(bio.get(), &data);
            pem.assign(data, static_cast<size_t>(len));
        }
    }
    if (!ok) throw error(4, 1, 1, 2) << "Can't generate the self-signed certificate " << path;
    fileops::write_file_atomic(path, pem, 0600);
    Log(2) << "Generated self-signed certificate " << path;
    return path;
}

}  // namespace options_links
