// Fuzz target for yum repository metadata: the input holds the primary
// document and, after a line "--8<--", the file-list document; a document
// that starts like gzip is stored gzipped (and unpacked by the source). They
// are read from a local repository in the target's scratch directory, brief
// information first, then the full one, as the repository reads its sources.
// The repository lets `error` and the binding layer's `tinybind::err` pass
// to its caller; anything else escaping, a sanitizer report or a leak is a
// finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "common/base/error.h"
#include "common/packages/Repository.h"
#include "common/system/Opsys.h"
#include "common/system/tinybind.h"
#include "fuzz_support.h"
#include "installer/sources/SourceRepodata.h"

namespace {

// Stores one document under repodata/ and answers its name there.
std::string store(const std::string& dir, const std::string& name, const std::string& text) {
    const bool gzipped = text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0x1f &&
                         static_cast<unsigned char>(text[1]) == 0x8b;
    const std::string file = name + (gzipped ? ".xml.gz" : ".xml");
    fuzz::writeFile(dir + "/repodata/" + file, text.data(), text.size());
    return "repodata/" + file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLog();
    const std::string dir = fuzz::scratch() + "/repo";
    const std::string target = fuzz::scratch() + "/target";
    ::mkdir(dir.c_str(), 0700);
    ::mkdir((dir + "/repodata").c_str(), 0700);
    ::mkdir(target.c_str(), 0700);

    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string::size_type cut = input.find("\n--8<--\n");
    const std::string primary = store(dir, "primary", input.substr(0, cut));
    const std::string filelists =
        store(dir, "filelists", cut == std::string::npos ? std::string() : input.substr(cut + 8));
    const std::string repomd = "<repomd><data type=\"primary\"><location href=\"" + primary +
                               "\"/></data><data type=\"filelists\"><location href=\"" + filelists +
                               "\"/></data></repomd>\n";
    fuzz::writeFile(dir + "/repodata/repomd.xml", repomd.data(), repomd.size());

    try {
        Repository repository;
        // An old CentOS: its epoch rules are read too.
        SourceRepodata source(&repository, dir, "", "", target, Opsys("Linux", "CentOS", "5.11", "x86_64", ""));
        repository.getBriefInfo();
        repository.getFullInfo();
    } catch (const error&) {
    } catch (const tinybind::err&) {
    }
    return 0;
}
