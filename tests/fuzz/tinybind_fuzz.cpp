// Fuzz target for the XML reading layer: every input is loaded as a file
// through tinybind::Document, walked the way the installer's readers walk
// documents, then handed to the registered readers of its kind. Failures of
// the tinybind::err family are the expected answer to bad input; a crash, a
// sanitizer report, a leak or a hang is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/system/tinybind.h"
#include "fuzz_readers.h"

namespace {

std::vector<std::pair<std::string, FuzzReader>>& readers() {
    static std::vector<std::pair<std::string, FuzzReader>> list;
    return list;
}

template <class F>
void tolerate(F f) {
    try {
        f();
    } catch (const tinybind::err&) {
    }
}

// One element the way readers look at it: name, the usual attributes,
// optional and required lookups, text, and the iterators.
void visit(const tinybind::element& e) {
    std::string name = tinybind::elementName(e);
    for (const char* attr : {"id", "name", "version", "value", ""})
        tinybind::optionalAttribute(e, attr);
    tolerate([&] { tinybind::requiredAttribute(e, "id"); });
    tolerate([&] { tinybind::elementText(e, false); });
    tolerate([&] { tinybind::elementText(e, true); });

    tinybind::child_iterator first(e, "");
    if (first != tinybind::child_iterator()) {
        std::string childName = tinybind::elementName(*first);
        tolerate([&] { tinybind::requiredChild(e, childName); });
        if (const char* id = (*first).node->Attribute("id")) {
            tinybind::element byAttr = e;
            tinybind::childWithAttribute(byAttr, childName, "id", id);
            if (!byAttr)
                std::abort();  // the first child itself matches
        }
        std::size_t named = 0;
        for (tinybind::child_iterator it(e, childName); it != tinybind::child_iterator(); ++it)
            ++named;
        if (named == 0)
            std::abort();
    }
    tinybind::element missing = e;
    tinybind::findChild(missing, "no-such-child");
    tinybind::findChild(missing, name);
    tolerate([&] { tinybind::requiredChild(e, "no-such-child"); });
}

void walk(tinybind::Document& doc) {
    tolerate([&] { doc.root("cadrelle"); });
    TiXmlElement* root = nullptr;
    tolerate([&] { root = doc.root(""); });
    if (!root)
        return;
    // Depth-first without recursion: the layer bounds the depth, the walk
    // should not rely on it.
    std::vector<tinybind::child_iterator> stack;
    visit(tinybind::element(root));
    stack.emplace_back(tinybind::element(root), "");
    while (!stack.empty()) {
        tinybind::child_iterator& it = stack.back();
        if (it == tinybind::child_iterator()) {
            stack.pop_back();
            continue;
        }
        tinybind::element e = *it;
        ++it;
        visit(e);
        stack.emplace_back(e, "");
    }
}

}  // namespace

FuzzReaderRegistration::FuzzReaderRegistration(const char* root, FuzzReader reader) {
    readers().emplace_back(root, reader);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An in-memory file keeps the runs off the disk while the layer still
    // reads through its path-based constructor.
    static const int fd = memfd_create("tinybind_fuzz", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        std::abort();
    try {
        tinybind::Document doc(path);
        walk(doc);
        std::string rootName;
        if (TiXmlElement* r = doc.FirstChildElement())
            rootName = r->ValueStr();
        for (const auto& reader : readers())
            if (reader.first.empty() || reader.first == rootName)
                reader.second(path, doc);
    } catch (const tinybind::err&) {
    }
    return 0;
}
