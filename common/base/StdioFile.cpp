#include "common/base/StdioFile.h"

#include <unistd.h>

#include <boost/format.hpp>

#include <cerrno>
#include <cstring>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"

StdioFile::StdioFile(const std::string& path, const char* mode)
    : path_(path), fp_(nullptr), write_(std::strchr(mode, 'w') != nullptr) {
    // Close-on-exec ("e"): commands started meanwhile get none of our files.
    fp_ = std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
    if (!fp_) {
        int e = errno;
        throw error::systemError() << boost::format(
                                          msg(write_ ? msgkey::err_filewrite1 : msgkey::err_fileread1)) %
                                          path % std::strerror(e);
    }
}

StdioFile::StdioFile(const std::string& path, int fd, const char* mode)
    : path_(path), fp_(nullptr), write_(std::strchr(mode, 'w') != nullptr) {
    if (fd >= 0) {
        fp_ = ::fdopen(fd, mode);
        if (!fp_) {
            int e = errno;
            ::close(fd);
            errno = e;
        }
    }
    if (!fp_) {
        int e = errno;
        throw error::systemError() << boost::format(
                                          msg(write_ ? msgkey::err_filewrite1 : msgkey::err_fileread1)) %
                                          path % std::strerror(e);
    }
}

StdioFile::~StdioFile() {
    if (fp_) {
        if (std::fclose(fp_) != 0) Log(1) << "Warning: failed to close " << path_;
        fp_ = nullptr;
    }
}

void StdioFile::close() {
    if (!fp_) return;
    FILE* f = fp_;
    fp_ = nullptr;
    if (std::fclose(f) != 0) {
        int e = errno;
        throw error::systemError() << boost::format(
                                          msg(write_ ? msgkey::err_filewrite2 : msgkey::err_fileread2)) %
                                          path_ % std::strerror(e);
    }
}
