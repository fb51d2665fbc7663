#pragma once
// Readers that the XML fuzz target hands every document it could load, after
// its own walk. A reader of a document kind registers itself from its own
// source file in this directory:
//
//   static FuzzReaderRegistration reg("build", [](const std::string& path,
//                                                 tinybind::Document& doc) { ... });
//
// and lists that file and the sources it needs in FUZZ_READER_SOURCES of
// tests/fuzz/CMakeLists.txt. A reader catches the failures that its callers
// in the installer catch; anything else escaping is a finding.
#include <string>

#include "common/system/tinybind.h"

using FuzzReader = void (*)(const std::string& path, tinybind::Document& doc);

struct FuzzReaderRegistration {
    // root: the root element name the reader wants ("" for every document).
    FuzzReaderRegistration(const char* root, FuzzReader reader);
};
