#pragma once
// MD5 digests (RFC 1321) of files, and hexadecimal digest texts turned into
// the 16-byte digest value kept by packages and file dependencies.
#include <cstddef>
#include <memory>
#include <string>

// Digests the file and writes 32 lower-case hexadecimal digits and a NUL
// into out (at least 33 bytes); a null out is allocated with malloc and
// belongs to the caller. Null when the file cannot be opened (or the
// allocation fails). A read error ends the input; its errno survives.
char* md5_file(const char* path, char* out);
// The 32 digits, or "" when the file cannot be opened.
std::string md5_file(const std::string& path);
// The digits of the whole file behind an open descriptor, read from its
// start whatever its offset; "" on a read error, never the digest of a part.
// A check and a later use of the same descriptor see the same file.
std::string md5_fd(int fd);

// A digest taken piece by piece as the data passes: a download digests what
// it writes, so its file is never read back for the check.
class Md5Stream {
public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;

    // Starts over, as on an empty input.
    void reset();
    void update(const void* data, std::size_t len);
    // The 32 digits of everything given since the last reset; more may be
    // given afterwards.
    std::string hex() const;

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

// Fills 16 bytes from 0, 32 or 64 hexadecimal digits (the first 32 count;
// an empty text gives zeros). Other lengths and non-hex characters raise an
// internal-class error.
void md5FromHex(unsigned char* digest, const char* hex);

// 32 lower-case hexadecimal digits of a 16-byte digest.
std::string md5ToHex(const unsigned char* digest);
