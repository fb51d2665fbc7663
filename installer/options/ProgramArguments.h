#pragma once
// The arguments exactly as main received them. The entry stores them first
// thing; Options is built from them on first use, and relaunches (the
// self-upgrade restart, the web daemon, the error report) rebuild command
// lines from them. They live in the entry's namespace, apart from the
// driver's own header, so that options need not include the driver.
// They are a copy of our own: main's own strings are what ps shows, and the
// driver's blankSecretArguments overwrites the secrets in those.
#include <string>
#include <vector>

namespace driver {

inline int savedArgc = 0;
inline char** savedArgv = nullptr;
inline std::vector<std::string> savedArgText;
inline std::vector<char*> savedArgPointers;
inline int mainArgc = 0;
inline char** mainArgv = nullptr;

inline void setArguments(int argc, char** argv) {
    mainArgc = argc;
    mainArgv = argv;
    savedArgText.clear();
    for (int i = 0; i < argc && argv; ++i) savedArgText.emplace_back(argv[i] ? argv[i] : "");
    savedArgPointers.clear();
    for (std::string& a : savedArgText) savedArgPointers.push_back(&a[0]);
    savedArgPointers.push_back(nullptr);
    savedArgc = argc;
    savedArgv = argv ? savedArgPointers.data() : nullptr;
}

}  // namespace driver
