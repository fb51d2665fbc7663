#pragma once
// A C stdio file holder whose open and close failures raise `error`.
#include <cstdio>
#include <string>

class StdioFile {
public:
    StdioFile(const std::string& path, const char* mode);
    // Takes over a descriptor opened for the path (-1: the open failed, and
    // errno says why, raised as for a failed open).
    StdioFile(const std::string& path, int fd, const char* mode);
    ~StdioFile();
    StdioFile(const StdioFile&) = delete;
    StdioFile& operator=(const StdioFile&) = delete;
    void close();
    FILE* stream() const { return fp_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    FILE* fp_;
    bool write_;
};
