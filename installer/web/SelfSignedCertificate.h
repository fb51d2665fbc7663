#pragma once
// The web interface's self-signed certificate: an RSA key and a certificate
// signed with it, both in one PEM file (key first, mode 0600) under
// ~/.cadrelle, made when the file is missing, unreadable or past its end
// date, and kept otherwise. The file is written through a temporary file
// and a rename: after any failure it is either the old whole file or
// absent, never half written.
//
// The subject (country, locality, organisation, common name, e-mail) is a
// build setting (CADRELLE_CERT_* in installer/web/CMakeLists.txt); the
// issuer is the same name; valid for 365 days from generation; a random
// serial of 64 bits; signed with SHA-256.
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

class SelfSignedCertificate {
public:
    // The path ~/.cadrelle/cadrelle.pem; the directory is made when missing
    // (err_mkdir when it cannot be).
    SelfSignedCertificate();
    // The path, after generating the file when it is not usable.
    std::string getPath();
    // Makes the key and the certificate and writes the file.
    void generate();

    static constexpr int keyBits = 2048;
    static constexpr long validSeconds = 365L * 24 * 3600;

private:
    void generateKey();
    void generateCertificate();
    // Whether the file holds a certificate that is valid now.
    bool usable() const;

    std::string path_;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert_{nullptr, X509_free};
};

namespace web {

// SelfSignedCertificate().getPath().
std::string selfSignedCertificatePath();

}  // namespace web
