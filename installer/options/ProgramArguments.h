#pragma once
// The arguments exactly as main received them. The entry stores them first
// thing; Options is built from them on first use, and relaunches (the
// self-upgrade restart, the web daemon, the error report) rebuild command
// lines from them. They live in the entry's namespace, apart from the
// driver's own header, so that options need not include the driver.
namespace driver {

inline int savedArgc = 0;
inline char** savedArgv = nullptr;

inline void setArguments(int argc, char** argv) {
    savedArgc = argc;
    savedArgv = argv;
}

}  // namespace driver
