// The self-signed certificate of the web interface, generated with OpenSSL
// when no certificate is configured (see SelfSignedCertificate.h).
#include "installer/web/SelfSignedCertificate.h"

#include <unistd.h>

#include <ctime>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/fileops.h"

namespace web {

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


}  // namespace web
