// The self-signed certificate of the web interface, generated with OpenSSL
// when no certificate is configured (see SelfSignedCertificate.h).
#include "installer/web/SelfSignedCertificate.h"

#include <cstdio>

#include <boost/format.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/system/fileops.h"

namespace {

// Every failure of generation: the system's, worth another try.
error generationError() {
    return error(4, 2, 1, 2);
}

// The first -1 lets OpenSSL measure the string, the second appends the entry at the end, and 0
// starts a new name component, so the order of the calls is the order in the subject. OpenSSL also
// checks lengths: C, for instance, must have exactly two characters.
void addNameEntry(X509_NAME* name, const char* field, const char* value) {
    if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value), -1,
                                   -1, 0) != 1)
        throw generationError() << "Error certificate creation: unable to set " << field;
}

}  // namespace

SelfSignedCertificate::SelfSignedCertificate() : path_(get_home_dir() + "/.cadrelle/cadrelle.pem") {
    const std::string dir = fileops::dirname(path_);
    try {
        fileops::create_directory(dir);
    } catch (const error&) {
        // A failed creation is forgiven when the directory is there all the same, for example
        // because another process made it in the meantime.
        if (!fileops::exists(dir)) throw;
    }
    if (!fileops::exists(dir)) throw error::systemError() << boost::format(msg(msgkey::err_mkdir)) % dir % "";
}

// The file is tested on each call, so an expired certificate is replaced at the next request for
// the path. If generation fails, the exception leaves and no path is returned.
std::string SelfSignedCertificate::getPath() {
    if (!usable()) generate();
    return path_;
}

bool SelfSignedCertificate::usable() const {
    if (!fileops::exists(path_)) return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path_.c_str(), "r"), BIO_free);
    // The PEM reader skips the private key block that stands before the certificate. A file that
    // cannot be opened gives a null bio and so takes the same way out as one without a
    // certificate.
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
    if (!cert) {
        Log(1) << "Warning: the certificate file " << path_ << " holds no readable certificate; it is made anew";
        return false;
    }
    // The comparison gives a negative result for a time that is not later than now and 0 when the
    // date cannot be read; both lead to a new certificate.
    if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0) {
        Log(1) << "Warning: the certificate in " << path_ << " has expired; it is made anew";
        return false;
    }
    return true;
}

void SelfSignedCertificate::generate() {
    Log(2) << "Generate self-signed certificate for access to web interface to " << path_;
    Log(2) << "Generating private key ";
    // The key comes first: generateCertificate puts its public half into the certificate and signs
    // with it.
    generateKey();
    Log(2) << "Generating x509 certificate ";
    generateCertificate();

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    Log(2) << "Writing private key to " << path_;
    // Key and certificate are collected in memory so that the file is written in one go. No cipher
    // is passed, so the key is stored unencrypted and the file mode 0600 alone restricts who can
    // read it.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw generationError() << boost::format(msg(msgkey::err_filewrite2)) % path_ % "private key";
    Log(2) << "Writing certificate to " << path_;
    if (PEM_write_bio_X509(bio.get(), cert_.get()) != 1)
        throw generationError() << boost::format(msg(msgkey::err_filewrite2)) % path_ % "x509 certificate";
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    // The data pointer refers to the bio's own buffer, so the bytes are copied while the bio still
    // exists.
    std::string pem(data, static_cast<size_t>(len));
    try {
        // Through a temporary file and a rename: a failed write leaves no
        // half-written file behind.
        fileops::write_file_atomic(path_, pem, 0600);
    } catch (error& e) {
        // Adds the path to the error already raised and passes the same object on, keeping the
        // original cause.
        e.push(4, 2, 1, 2) << boost::format(msg(msgkey::err_file_create)) % path_;
        throw;
    }
}

void SelfSignedCertificate::generateKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr),
                                                                   EVP_PKEY_CTX_free);
    if (!ctx) throw generationError() << "Error certificate creation: unable to create EVP_PKEY structure";
    EVP_PKEY* key = nullptr;
    // OpenSSL needs this order: initialise, set the size, then generate. With key null, the last
    // call allocates the key, which key_ then owns.
    if (EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), keyBits) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &key) != 1)
        throw generationError() << "Error certificate creation: unable to generate" << keyBits << "-bits RSA key";
    key_.reset(key);
}

void SelfSignedCertificate::generateCertificate() {
    cert_.reset(X509_new());
    if (!cert_) throw generationError() << "Error certificate creation: unable to create X509 structure.";
    X509* c = cert_.get();
    // A random positive serial of 64 bits from OpenSSL's generator.
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
    // The forced top bit makes the serial at least 2^63, hence never zero. It is written directly
    // into the certificate's own serial field.
    if (!serial || BN_rand(serial.get(), 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(c)) == nullptr)
        throw generationError() << "Error certificate creation: unable to set the serial number";
    // This is the certificate's internal subject name, not a copy: the entries added below change
    // the certificate, and the pointer must not be freed.
    X509_NAME* name = X509_get_subject_name(c);
    // Versions count from zero, so 2 means X.509 version 3. The end date is now plus 365 * 24 *
    // 3600 = 31536000 seconds.
    if (X509_set_version(c, 2) != 1 || X509_gmtime_adj(X509_getm_notBefore(c), 0) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(c), validSeconds) == nullptr || X509_set_pubkey(c, key_.get()) != 1)
        throw generationError() << "Error certificate creation: unable to fill the certificate";
    addNameEntry(name, "C", CADRELLE_CERT_COUNTRY);
    addNameEntry(name, "L", CADRELLE_CERT_LOCALITY);
    addNameEntry(name, "O", CADRELLE_CERT_ORGANISATION);
    addNameEntry(name, "CN", CADRELLE_CERT_COMMON_NAME);
    addNameEntry(name, "emailAddress", CADRELLE_CERT_EMAIL);
    // The issuer is copied from the subject once its five entries are complete, and signing comes
    // last because the signature covers all the other fields. X509_sign returns the signature's
    // length, so success is any positive number.
    if (X509_set_issuer_name(c, name) != 1 || X509_sign(c, key_.get(), EVP_sha256()) <= 0)
        throw generationError() << "Error certificate creation: unable to sign certificate";
}

namespace web {

std::string selfSignedCertificatePath() {
    return SelfSignedCertificate().getPath();
}

}  // namespace web
