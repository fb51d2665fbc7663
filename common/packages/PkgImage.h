#pragma once
// The binary image of a file of package cache records, kept beside the run
// so that the next run that reads the same file makes its packages without
// parsing the text: every distinct text once in a string table (names
// interned and versions made once per text, not once per occurrence), the
// records as words that refer to it, the dependencies already split into
// name, relation and version.
//
// An image is used only for the very file it was made from (path, device,
// inode, size, modification and change times) and by the very program that
// made it (its build id): anything else, and any image that fails its
// checks (magic, format, lengths, checksum, every index and count in
// range), is ignored and made again from the text. Images live in a
// directory owned by the running user and writable by no one else, and are
// written through a temporary file and a rename.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/packages/Package.h"

namespace pkgimage {

// Where a source file's records came from.
enum class Outcome {
    TEXT,     // the text, with no image kept (no usable directory, or writing failed)
    WRITTEN,  // the text, and an image of it written for the next run
    READ,     // the image
};

// The identity an image is kept for.
struct SourceId {
    std::uint64_t dev, ino, size;
    std::int64_t mtimeSec, mtimeNsec, ctimeSec, ctimeNsec;
};
// The identity of an open file; false when fstat fails.
bool sourceId(int fd, SourceId& id);

// The running program's identity: its build id (or, without one, what
// names this build of the file).
const std::string& programId();

// The image file of the source path within the directory.
std::string imagePath(const std::string& dir, const std::string& sourcePath);

// The directory exists (made 0700 when missing), is a directory owned by
// this process's user and writable by no one else; else false and why.
bool usableDirectory(const std::string& dir, std::string* why);

// Writes an image of the records told to it, in the order told.
class Writer : public Package::CacheRecordSink {
public:
    Writer();
    ~Writer() override;
    void package(const std::string& name, const std::string& version, const std::string& file,
                 const std::string& arch, const std::string* time, const std::string* buildTime,
                 const std::string* size, const std::string* md5) override;
    void dependency(kind_t kind, const std::string& text) override;
    void fileProvide(const Package::FileView& file) override;
    void end() override;
    // The image's bytes for that source.
    std::string bytes(const std::string& sourcePath, const SourceId& id) const;
    // Writes them to imageFile through a temporary file in its directory
    // and a rename (mode 0600); false and why when that fails.
    bool commit(const std::string& imageFile, const std::string& sourcePath, const SourceId& id,
                std::string* why) const;

private:
    struct Tables;
    Tables* t_;
};

// The packages of the image file made for that source, in record order,
// appended to out; false (nothing appended) when there is no image or it
// is not one this program made for this very source, with why.
bool read(const std::string& imageFile, const std::string& sourcePath, const SourceId& id,
          std::vector<Package*>& out, std::string* why);
// The same from the image's bytes.
bool decode(const std::string& bytes, const std::string& sourcePath, const SourceId& id,
            std::vector<Package*>& out, std::string* why);
bool decode(const char* data, std::size_t size, const std::string& sourcePath, const SourceId& id,
            std::vector<Package*>& out, std::string* why);

// Sets the checksum of image bytes to match their body: what a writer with
// access to the directory could do, for tests of images that pass the
// checksum but not the other checks. False when too short to hold a header.
bool reseal(std::string& bytes);

}  // namespace pkgimage
