/*
 * Computes MD5 digests through OpenSSL and converts digests between 16 bytes and hexadecimal text.
 * The file functions feed pieces of up to 8192 bytes to an Md5Stream and ask it for the digits,
 * which md5ToHex() writes. md5FromHex() goes the other way with a lookup table. A failure to start
 * or finish a digest is thrown as an internal error, whereas a file that cannot be opened gives
 * null or an empty string.
 */
#include "common/base/md5.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/base/error.h"

namespace {

const char kHexDigits[] = "0123456789abcdef";

struct HexTable {
    signed char value[256] = {};
    constexpr HexTable() {
        // Entries first become -1, which tells a non-digit from the digit 0; both letter cases
        // then map alike, 'b' and 'B' to 11.
        for (int c = 0; c < 256; ++c) value[c] = -1;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<signed char>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<signed char>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<signed char>(c - 'A' + 10);
    }
};

// A table: digests are read by the hundred thousand with the file lists of
// the installed packages.
constexpr HexTable hex_table;

inline int hex_value(unsigned char c) { return hex_table.value[c]; }

struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string md5ToHex(const unsigned char* digest) {
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHexDigits[digest[i] >> 4];
        out[2 * i + 1] = kHexDigits[digest[i] & 0x0f];
    }
    return out;
}

char* md5_file(const char* path, char* out) {
    if (!path) return nullptr;
    // Made before the open, so an exception from its constructor leaves no descriptor open.
    Md5Stream digest;
    // No FIFO or device is read: a FIFO would block the open (hence
    // O_NONBLOCK) and a device such as /dev/zero never end. A directory is
    // read as before: its read error ends the input and stays in errno.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ||
        S_ISSOCK(st.st_mode)) {
        ::close(fd);
        // Set after close(), which may itself change errno.
        errno = EINVAL;
        return nullptr;
    }
    // From here the stream owns the descriptor: fclose() closes both, and only a failed fdopen()
    // leaves it to be closed by hand.
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    unsigned char buf[8192];
    int saved_errno = 0;
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, f);
        if (n > 0) digest.update(buf, n);
        if (n < sizeof buf) {
            // Kept at once, because fclose() and malloc() below may overwrite errno.
            if (std::ferror(f)) saved_errno = errno;
            break;
        }
    }
    std::fclose(f);
    if (!out) {
        out = static_cast<char*>(std::malloc(33));
        if (!out) return nullptr;
    }
    std::string hex = digest.hex();
    std::memcpy(out, hex.c_str(), 33);
    if (saved_errno) errno = saved_errno;
    return out;
}

std::string md5_file(const std::string& path) {
    char buf[33];
    if (!md5_file(path.c_str(), buf)) return std::string();
    return std::string(buf, 32);
}

std::string md5_fd(int fd) {
    if (fd < 0) return std::string();
    Md5Stream digest;
    unsigned char buf[8192];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, offset);
        // An interrupted read is repeated at the same offset. A short read just advances the
        // offset, and only a read of 0 bytes counts as the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string();
        if (n == 0) break;
        digest.update(buf, static_cast<size_t>(n));
        offset += n;
    }
    return digest.hex();
}

// ---- Md5Stream

struct Md5Stream::Context {
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx{EVP_MD_CTX_new()};
};

Md5Stream::Md5Stream() : ctx_(new Context) {
    reset();
}

// Defined here, where Context is complete, as unique_ptr needs for the deletion.
Md5Stream::~Md5Stream() = default;

// Also checks the context allocation, which the constructor leaves to this call.
void Md5Stream::reset() {
    if (!ctx_->ctx || EVP_DigestInit_ex(ctx_->ctx.get(), EVP_md5(), nullptr) != 1)
        throw error(error::C_INTERNAL, error::R_NONE, error::S_STABLE, error::SP_NEED)
            << "Unable to start an MD5 digest";
}

void Md5Stream::update(const void* data, std::size_t len) {
    // With a zero length nothing is read, so data may then be null.
    if (len > 0) EVP_DigestUpdate(ctx_->ctx.get(), data, len);
}

std::string Md5Stream::hex() const {
    // Finished on a copy, so the stream can take more.
    std::unique_ptr<EVP_MD_CTX, CtxFree> copy(EVP_MD_CTX_new());
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_->ctx.get()) != 1)
        throw error(error::C_INTERNAL, error::R_NONE, error::S_STABLE, error::SP_NEED)
            << "Unable to finish an MD5 digest";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(copy.get(), digest, &len);
    return md5ToHex(digest);
}

void md5FromHex(unsigned char* digest, const char* hex) {
    size_t len = hex ? std::strlen(hex) : 0;
    if (len == 0) {
        std::memset(digest, 0, 16);
        return;
    }
    if (len != 32 && len != 64)
        throw error(error::C_INTERNAL, error::R_NONE, error::S_STABLE, error::SP_NEED)
            << "MD5 string size is not 32- " << len << " " << hex;
    // Every character must be a hex digit, also in the half of a 64-digit
    // text that is not kept.
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(hex[i]);
        if (hex_value(c) < 0) {
            std::fprintf(stderr, "%x\n", static_cast<unsigned>(c));
            throw error(error::C_INTERNAL, error::R_NONE, error::S_STABLE, error::SP_NEED)
                << "MD5 string contains non-hex symbol: " << static_cast<char>(c) << " ("
                << static_cast<unsigned>(c) << ")";
        }
    }
    // The first digit of a pair is assigned and the second ORed in: "3f" gives 0x30, then 0x3f.
    // The caller's bytes are written only after the whole text has passed the check.
    unsigned char tmp[16];
    for (int i = 0; i < 32; ++i) {
        int v = hex_value(static_cast<unsigned char>(hex[i]));
        if (i % 2 == 0)
            tmp[i / 2] = static_cast<unsigned char>(v << 4);
        else
            tmp[i / 2] |= static_cast<unsigned char>(v);
    }
    std::memcpy(digest, tmp, 16);
}
