// Fuzz target for the patch lists: the document is read as a patch list of
// the build of product "p" 1.0 from a local update source in the target's
// scratch directory, the way the build loader hands a build's lists to the
// patch manager, and the patches it stored are looked at as the release
// report does. A list's own faults end in a console line inside the reader;
// the binding layer's `tinybind::err` and `error` pass to the build loader.
// Anything else escaping, a sanitizer report or a leak is a finding. The
// manager is made with its own settings, so no option decides where it
// writes, and nothing it reads here changes the installed-patches database.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/base/error.h"
#include "common/system/tinybind.h"
#include "fuzz_support.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/download/FileFetcher.h"
#include "installer/install/MUEntity.h"
#include "installer/install/MUPatch.h"
#include "installer/install/MicroUpdateManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLog();
    const std::string source = fuzz::scratch() + "/source/";
    const std::string target = fuzz::scratch() + "/target/";
    ::mkdir(source.c_str(), 0700);
    ::mkdir((source + "lists").c_str(), 0700);
    ::mkdir(target.c_str(), 0700);
    fuzz::writeFile(source + "lists/patches.xml", reinterpret_cast<const char*>(data), size);

    auto product = std::make_shared<Product>("p", "p", false);
    auto release = std::make_shared<Release>(product, "r1", "R1", "", "1.0", "1.0", "1.0");
    auto build = std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "", "b.inf3", "");
    FileFetcher fetcher(source, target);
    MicroUpdateManager::Settings settings;
    settings.reinstallPatch = false;
    settings.skipPatch = false;
    try {
        MicroUpdateManager patches(fetcher, nullptr, settings);
        patches.parseUrl(build, "lists/patches.xml");
        for (const auto& patch : patches.getPatches("p", "1.0")) {
            for (const auto& item : patch->entities) {
                if (auto* file = dynamic_cast<const MUEntityFile*>(item.get())) file->getTarget();
            }
        }
        patches.lastAvailablePatch("p", "1.0");
    } catch (const error&) {
    } catch (const tinybind::err&) {
    }
    return 0;
}
