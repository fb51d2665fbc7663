// The build file reader under the XML fuzz target. Every document whose root
// is named like a build file is read by BuildInfFile, with fixed answers in
// place of the self-upgrade check, the detected system and the extension catalog feed
// (the reader's environment lives in BuildInfFileEnv.cpp, which is not linked
// here), so the extension step runs on every input without a network.
// The reader's callers catch `error` and the binding layer's `tinybind::err`;
// anything else escaping, a sanitizer report or a leak is a finding.
#include <string>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "fuzz_readers.h"
#include "installer/catalog/BuildInfFile.h"

BuildInfFile::root_check_t& BuildInfFile::rootCheck() {
    static root_check_t none;
    return none;
}

bool BuildInfFile::systemIsDebianLike() { return true; }

bool BuildInfFile::systemIsRedHatLike() { return false; }

ExtCatalog::feed_t BuildInfFile::loadExtFeed(const std::string& location, const std::string& platform,
                                             const std::string& version) {
    ExtCatalog::feed_t feed;
    feed["alpha"] = ExtCatalog::FeedItem{"Alpha", "1.0", "1", "https://ext.invalid/alpha.zip"};
    feed["beta"] = ExtCatalog::FeedItem{"", "2.0", "", "https://ext.invalid/beta.zip"};
    feed["bad code"] = ExtCatalog::FeedItem{"Bad", "1", "1", "https://ext.invalid/bad.zip"};
    // The product version of the fuzzed file becomes a package version.
    if (!version.empty()) feed["versioned"] = ExtCatalog::FeedItem{"Versioned", version, "", ""};
    return feed;
}

namespace {

void readBuildFile(const std::string& path, tinybind::Document&) {
    // Nothing is logged anywhere: a run keeps no growing buffers.
    Log::console_threshold = -1;
    Log::summary_threshold = -1;
    Log::file_threshold = -1;
    Log::capture_threshold = -1;
    try {
        BuildInfFile file(path, "fuzz/build.inf3");
        file.deletePackages();
    } catch (const error&) {
    } catch (const tinybind::err&) {
    }
}

const FuzzReaderRegistration build("build", readBuildFile);
const FuzzReaderRegistration build1("build_1", readBuildFile);

}  // namespace
