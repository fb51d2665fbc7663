// The carried yum script (data/yum_script/yum_install.py, embedded at build
// time) and its writing to disk.
#include "installer/sysconfig/YumScript.h"

#include <cstddef>

#include "common/system/fileops.h"

extern const unsigned char cadrelle_yum_script[];
extern const std::size_t cadrelle_yum_script_size;

namespace yum_script {

const char* const kPath = "/usr/local/orp/bin/yum_install";

std::string text() {
    return std::string(reinterpret_cast<const char*>(cadrelle_yum_script), cadrelle_yum_script_size);
}

void writeTo(const std::string& path) {
    const std::string dir = fileops::dirname(path);
    if (!dir.empty()) fileops::create_directory(dir);
    fileops::write_file_atomic(path, text(), 0700);
}

}  // namespace yum_script
