// The stream class "ssl" and the server's TLS context.
//
// The context is made once at start-up from the ssl_* options: certificate
// and key from one PEM file, the cipher list, the protocol versions, and the
// key exchanges (finite-field Diffie-Hellman from the certificate file or a
// built-in group, elliptic-curve Diffie-Hellman on P-256). Only OpenSSL 3
// calls that are not deprecated are used: no DH or EC_KEY structures.
//
// Per connection the handshake runs in non-blocking steps driven by the
// stream's reads, so a client that stalls halfway never holds up the poll
// loop. OpenSSL writes to the socket with write(2): a program that serves
// TLS ignores SIGPIPE (the web interface's child does).
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "httpd/httpd_private.h"

namespace {

// The protocol names that ssl_protocols may list, each with the option that
// switches it off. TLSv1.3 has a row so that a list without it really
// leaves it out.
struct protocol_row {
    const char* name;
    unsigned long disable;
};
const struct protocol_row protocols[] = {
    {"SSLv2", SSL_OP_NO_SSLv2},     {"SSLv3", SSL_OP_NO_SSLv3},     {"TLSv1", SSL_OP_NO_TLSv1},
    {"TLSv1.1", SSL_OP_NO_TLSv1_1}, {"TLSv1.2", SSL_OP_NO_TLSv1_2}, {"TLSv1.3", SSL_OP_NO_TLSv1_3},
};

// The built-in Diffie-Hellman group: the 2048-bit prime of the published
// ffdhe2048 group (RFC 7919), big-endian, with generator 2.
const unsigned char builtin_dh_prime[256] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xad, 0xf8, 0x54, 0x58, 0xa2, 0xbb, 0x4a, 0x9a,
    0xaf, 0xdc, 0x56, 0x20, 0x27, 0x3d, 0x3c, 0xf1, 0xd8, 0xb9, 0xc5, 0x83, 0xce, 0x2d, 0x36, 0x95,
    0xa9, 0xe1, 0x36, 0x41, 0x14, 0x64, 0x33, 0xfb, 0xcc, 0x93, 0x9d, 0xce, 0x24, 0x9b, 0x3e, 0xf9,
    0x7d, 0x2f, 0xe3, 0x63, 0x63, 0x0c, 0x75, 0xd8, 0xf6, 0x81, 0xb2, 0x02, 0xae, 0xc4, 0x61, 0x7a,
    0xd3, 0xdf, 0x1e, 0xd5, 0xd5, 0xfd, 0x65, 0x61, 0x24, 0x33, 0xf5, 0x1f, 0x5f, 0x06, 0x6e, 0xd0,
    0x85, 0x63, 0x65, 0x55, 0x3d, 0xed, 0x1a, 0xf3, 0xb5, 0x57, 0x13, 0x5e, 0x7f, 0x57, 0xc9, 0x35,
    0x98, 0x4f, 0x0c, 0x70, 0xe0, 0xe6, 0x8b, 0x77, 0xe2, 0xa6, 0x89, 0xda, 0xf3, 0xef, 0xe8, 0x72,
    0x1d, 0xf1, 0x58, 0xa1, 0x36, 0xad, 0xe7, 0x35, 0x30, 0xac, 0xca, 0x4f, 0x48, 0x3a, 0x79, 0x7a,
    0xbc, 0x0a, 0xb1, 0x82, 0xb3, 0x24, 0xfb, 0x61, 0xd1, 0x08, 0xa9, 0x4b, 0xb2, 0xc8, 0xe3, 0xfb,
    0xb9, 0x6a, 0xda, 0xb7, 0x60, 0xd7, 0xf4, 0x68, 0x1d, 0x4f, 0x42, 0xa3, 0xde, 0x39, 0x4d, 0xf4,
    0xae, 0x56, 0xed, 0xe7, 0x63, 0x72, 0xbb, 0x19, 0x0b, 0x07, 0xa7, 0xc8, 0xee, 0x0a, 0x6d, 0x70,
    0x9e, 0x02, 0xfc, 0xe1, 0xcd, 0xf7, 0xe2, 0xec, 0xc0, 0x34, 0x04, 0xcd, 0x28, 0x34, 0x2f, 0x61,
    0x91, 0x72, 0xfe, 0x9c, 0xe9, 0x85, 0x83, 0xff, 0x8e, 0x4f, 0x12, 0x32, 0xee, 0xf2, 0x81, 0x83,
    0xc3, 0xfe, 0x3b, 0x1b, 0x4c, 0x6f, 0xad, 0x73, 0x3b, 0xb5, 0xfc, 0xbc, 0x2e, 0xc2, 0x20, 0x05,
    0xc5, 0x8e, 0xf1, 0x83, 0x7d, 0x16, 0x83, 0xb2, 0xc6, 0xf3, 0x4a, 0x26, 0xc1, 0xb2, 0xef, 0xfa,
    0x88, 0x6b, 0x42, 0x38, 0x61, 0x28, 0x5c, 0x97, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
};
const unsigned int builtin_dh_generator = 2;

struct bio_free {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct pkey_free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct pkey_ctx_free {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct param_bld_free {
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct params_free {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct bn_free {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

// Diffie-Hellman parameters in PEM form anywhere in the file (the blocks
// before them, the certificate and the key, are skipped); null without.
pkey_ptr dh_params_from_file(const char* path) {
    std::unique_ptr<BIO, bio_free> bio(BIO_new_file(path, "r"));
    if (!bio) return nullptr;
    pkey_ptr params(PEM_read_bio_Parameters_ex(bio.get(), nullptr, nullptr, nullptr));
    if (params && EVP_PKEY_is_a(params.get(), "DH")) return params;
    return nullptr;
}

}  // namespace

EVP_PKEY* ssl_builtin_dh_params() {
    std::unique_ptr<BIGNUM, bn_free> p(BN_bin2bn(builtin_dh_prime, sizeof builtin_dh_prime, nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, param_bld_free> bld(OSSL_PARAM_BLD_new());
    if (!p || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) ||
        !OSSL_PARAM_BLD_push_uint(bld.get(), OSSL_PKEY_PARAM_FFC_G, builtin_dh_generator))
        return nullptr;
    std::unique_ptr<OSSL_PARAM, params_free> params(OSSL_PARAM_BLD_to_param(bld.get()));
    std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free> kctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    EVP_PKEY* out = nullptr;
    if (!params || !kctx || EVP_PKEY_fromdata_init(kctx.get()) <= 0 ||
        EVP_PKEY_fromdata(kctx.get(), &out, EVP_PKEY_KEY_PARAMETERS, params.get()) <= 0)
        return nullptr;
    return out;
}

namespace {

bool is_blank(char ch) {
    return ch == ' ' || ch == '\t';
}

// The protocol versions from ssl_protocols. Without a list, TLS 1.2 and
// later; with one, exactly the versions it names (OpenSSL's security level
// still has its say: TLS 1.0 and 1.1 need @SECLEVEL=0 in the cipher list).
void choose_protocols(SSL_CTX* ssl_ctx, const char* value) {
    const char* p = value != nullptr ? value : "";
    while (*p != '\0' && std::strchr(" \t\r\n\f\v", *p) != nullptr) ++p;
    if (*p == '\0') {
        SSL_CTX_set_options(ssl_ctx, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
        SSL_CTX_set_min_proto_version(ssl_ctx, TLS1_2_VERSION);
        return;
    }
    char* copy = strdup(value);
    if (copy == nullptr) elog(E_FATAL, nullptr, "cannot copy string to buffer");
    unsigned long disable = 0;
    for (const protocol_row& row : protocols) disable |= row.disable;
    bool any = false;
    for (char* item = copy; *item != '\0';) {
        while (is_blank(*item)) ++item;
        if (*item == '\0') break;
        char* end = item;
        while (*end != '\0' && !is_blank(*end)) ++end;
        char saved = *end;
        *end = '\0';
        bool known = false;
        for (const protocol_row& row : protocols) {
            if (std::strcmp(item, row.name) != 0) continue;
            disable &= ~row.disable;
            known = any = true;
        }
        if (!known) elog(E_LOG, nullptr, "Unknown protocol %s", item);
        *end = saved;
        item = end;
    }
    std::free(copy);
    if (!any) elog(E_FATAL, nullptr, "None of the requested SSL protocols (%s) are supported.", value);
    // No floor of OpenSSL's own below what the list names.
    SSL_CTX_set_min_proto_version(ssl_ctx, 0);
    SSL_CTX_set_options(ssl_ctx, disable);
}

void set_up_dh(SSL_CTX* ssl_ctx, const char* cert_path) {
    pkey_ptr params = dh_params_from_file(cert_path);
    ERR_clear_error();  // a file without parameters leaves an error behind
    if (!params) params.reset(ssl_builtin_dh_params());
    if (!params) {
        elog(E_LOG, nullptr, "failed to get DH params");
        return;
    }
    // On success the context owns the parameters.
    if (SSL_CTX_set0_tmp_dh_pkey(ssl_ctx, params.get()) == 1)
        params.release();
    else
        elog(E_LOG, nullptr, "failed to set up DH params");
    SSL_CTX_set_options(ssl_ctx, SSL_OP_SINGLE_DH_USE);
}

void set_up_ecdh(SSL_CTX* ssl_ctx) {
    if (OBJ_sn2nid("prime256v1") == NID_undef) {
        elog(E_LOG, nullptr, "failed to get elliptic curve prime256v1 params");
        return;
    }
    if (SSL_CTX_set1_groups_list(ssl_ctx, "prime256v1") != 1)
        elog(E_LOG, nullptr, "failed to set up elliptic curve DH params");
    SSL_CTX_set_options(ssl_ctx, SSL_OP_SINGLE_ECDH_USE);
}

int would_block_error(int err) {
    return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE;
}

// errno for a failed call, so that read_stream and write_stream tell "try
// later" (EAGAIN) from the end of the stream.
void set_errno_from(int err) {
    if (would_block_error(err)) {
        errno = EAGAIN;
        return;
    }
    // A socket error keeps its own errno; anything else (a protocol error,
    // the end of the stream without a close alert) must not read as EAGAIN.
    bool socket_error =
        err == SSL_ERROR_SYSCALL && errno != 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    if (!socket_error) errno = EPROTO;
}

// One step of the server side of the handshake: 1 done, 0 waiting for the
// client, -1 failed (the stream is to end).
int handshake_step(struct stream* s) {
    ERR_clear_error();
    int r = SSL_do_handshake(s->chan.ssl.ssl);
    if (r == 1) {
        s->flags |= FLAG_HANDSHAKE_DONE;
        return 1;
    }
    int err = SSL_get_error(s->chan.ssl.ssl, r);
    ERR_clear_error();
    return would_block_error(err) ? 0 : -1;
}

int clamp(size_t len) {
    return len > INT_MAX ? INT_MAX : static_cast<int>(len);
}

int ssl_read(struct stream* s, void* buf, size_t len) {
    if (!(s->flags & FLAG_HANDSHAKE_DONE)) {
        int step = handshake_step(s);
        if (step <= 0) {
            errno = step == 0 ? EAGAIN : EPROTO;
            return -1;
        }
    }
    ERR_clear_error();
    errno = 0;
    int n = SSL_read(s->chan.ssl.ssl, buf, clamp(len));
    if (n > 0) return n;
    int err = SSL_get_error(s->chan.ssl.ssl, n);
    ERR_clear_error();
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    set_errno_from(err);
    return -1;
}

int ssl_write(struct stream* s, const void* buf, size_t len) {
    ERR_clear_error();
    errno = 0;
    int n = SSL_write(s->chan.ssl.ssl, buf, clamp(len));
    if (n > 0) return n;
    int err = SSL_get_error(s->chan.ssl.ssl, n);
    ERR_clear_error();
    set_errno_from(err);
    return -1;
}

// A finished handshake gets a close alert before the socket closes: a page
// sent without a length ends with the connection, and only the alert tells
// the browser that it came whole. One try, without waiting for the
// client's answer.
void ssl_close(struct stream* s) {
    SSL* ssl = s->chan.ssl.ssl;
    if (ssl != nullptr) {
        if (s->flags & FLAG_HANDSHAKE_DONE) {
            ERR_clear_error();
            SSL_shutdown(ssl);
            ERR_clear_error();
        }
        SSL_free(ssl);
    }
    if (s->chan.ssl.sock >= 0) close(s->chan.ssl.sock);
    s->chan.ssl.ssl = nullptr;
    s->chan.ssl.sock = -1;
}

}  // namespace

const struct stream_class io_ssl = {"ssl", ssl_read, ssl_write, ssl_close};

void ssl_setup(struct server_ctx* ctx) {
    const char* cert = ctx->options[OPT_SSL_CERT];
    OPENSSL_init_ssl(0, nullptr);
    SSL_CTX* ssl_ctx = SSL_CTX_new(TLS_server_method());
    if (ssl_ctx == nullptr) elog(E_FATAL, nullptr, "SSL_CTX_new error");
    if (SSL_CTX_use_certificate_file(ssl_ctx, cert, SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ssl_ctx, cert, SSL_FILETYPE_PEM) != 1)
        elog(E_FATAL, nullptr, "cannot open %s", cert);
    const char* ciphers = ctx->options[OPT_SSL_CIPHERS] != nullptr ? ctx->options[OPT_SSL_CIPHERS] : "";
    if (SSL_CTX_set_cipher_list(ssl_ctx, ciphers) != 1)
        elog(E_FATAL, nullptr, "SSL_CTX_set_cipher_list error");
    choose_protocols(ssl_ctx, ctx->options[OPT_SSL_PROTOCOLS]);
    set_up_dh(ssl_ctx, cert);
    set_up_ecdh(ssl_ctx);
    // The reply buffer moves (it is compacted) and a reply goes out in as
    // many pieces as the socket takes: a write that has to be repeated may
    // come from another address, and a record written counts at once.
    SSL_CTX_set_mode(ssl_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    ERR_clear_error();
    ctx->ssl_ctx = ssl_ctx;
}

void ssl_free_ctx(struct server_ctx* ctx) {
    SSL_CTX_free(ctx->ssl_ctx);
    ctx->ssl_ctx = nullptr;
}

int ssl_attach(struct connection* c, int sock) {
    SSL* ssl = SSL_new(c->ctx->ssl_ctx);
    if (ssl == nullptr) {
        elog(E_LOG, c, "add_socket: SSL_new: %s", std::strerror(errno));
        ERR_clear_error();
        return -1;
    }
    if (SSL_set_fd(ssl, sock) != 1) {
        elog(E_LOG, c, "add_socket: SSL_set_fd: %s", std::strerror(errno));
        SSL_free(ssl);
        ERR_clear_error();
        return -1;
    }
    SSL_set_accept_state(ssl);
    struct stream* rem = &c->rem;
    rem->chan.ssl.sock = sock;
    rem->chan.ssl.ssl = ssl;
    rem->io_class = &io_ssl;
    // The first step: with a client that spoke first its hello is read now.
    if (handshake_step(rem) < 0) stop_stream(rem);
    return 0;
}
