// The TLS side of the server that the black-box test cannot see: the
// built-in Diffie-Hellman group is the published one, byte for byte.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>

#include "httpd/httpd_private.h"

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// OpenSSL's own copy of a named finite-field group.
std::unique_ptr<EVP_PKEY, PkeyFree> namedGroup(const char* name) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(name), 0),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* out = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &out, EVP_PKEY_KEY_PARAMETERS, params) <= 0)
        return nullptr;
    return std::unique_ptr<EVP_PKEY, PkeyFree>(out);
}

TEST(HttpdBuiltinDhGroup, IsThePublishedFfdhe2048Group) {
    std::unique_ptr<EVP_PKEY, PkeyFree> ours(ssl_builtin_dh_params());
    ASSERT_TRUE(ours);
    EXPECT_EQ(EVP_PKEY_get_bits(ours.get()), 2048);
    auto published = namedGroup("ffdhe2048");
    ASSERT_TRUE(published);
    EXPECT_EQ(EVP_PKEY_parameters_eq(ours.get(), published.get()), 1);
    auto other = namedGroup("ffdhe3072");
    ASSERT_TRUE(other);
    EXPECT_NE(EVP_PKEY_parameters_eq(ours.get(), other.get()), 1);
}

}  // namespace
