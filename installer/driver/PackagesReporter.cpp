// The package listing: entries made from the resolved list and the
// repository's installed packages, sorted once, then written as text or XML.
// Every step is a lookup in a hash or a tree, so a list of thousands of
// packages against tens of thousands installed stays n log n.
#include "installer/driver/PackagesReporter.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <string>
#include <unordered_set>

#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "installer/console/TextDlgPackages.h"

namespace {

const bool pluggedIntoWizard = (PackagesReporter::plugIntoWizard(), true);

const char* const ACTION_NAMES[] = {"install", "upgrade", "remove"};
const char* const TEXT_MARKS[] = {". [I] ", ". [U] ", ". [R] "};

// One group of the XML form, with its counters.
struct Group {
    explicit Group(const char* name) : element(name) {}
    TiXmlElement element;
    long long counts[3] = {0, 0, 0};
    // Download size of what is installed or upgraded; 64 bits, since a few
    // thousand packages pass 2 GB.
    std::int64_t bytes = 0;
};

}  // namespace

PackagesReporter::pkgentry::pkgentry(const Package* p, int a) : package(p), action(a) {
    Log(3) << "create pkgentry " << *p << " " << a;
}

void PackagesReporter::plugIntoWizard() {
    TextDlgPackages::listing() = [](std::ostream& os, const cpkgs_t& packages, Repository* repository) {
        PackagesReporter(&packages, repository, false).put(os);
    };
}

PackagesReporter::PackagesReporter(const packages_t* packages, Repository* repository, bool xml)
    : Reporter(STATUS_OK, ""), packages_(packages), repository_(repository), xml_(xml) {}

PackagesReporter::~PackagesReporter() = default;

PackagesReporter::entries_t PackagesReporter::entries() const {
    const packages_t& list = *packages_;
    Repository& repository = *repository_;
    entries_t out;
    out.reserve(list.size());
    // An installed package leaves once: a remover in the list and the
    // obsoletes of another package may both name it.
    std::unordered_set<const Package*> removed;
    auto remove = [&](const Package* p) {
        if (removed.insert(p).second) out.emplace_back(p, ACTION_REMOVE);
    };

    std::unordered_set<const char*> listNames;  // interned: compared by pointer
    for (const Package* p : list) {
        listNames.insert(p->getName());
        if (p->getType() == Package::T_DUMMY) {
            if (DependencyPtr target = p->getObsolete(0)) {
                if (const Package* installed = repository.findInstalled(StringPool::intern(target->getName())))
                    remove(installed);
                continue;
            }
        }
        out.emplace_back(p, repository.findInstalled(p->getName()) ? ACTION_UPGRADE : ACTION_INSTALL);
    }
    for (const Package* p : list) {
        const Repository::relation_range_t obsoleted = repository.getObsoletedBy(p);
        for (auto it = obsoleted.first; it != obsoleted.second; ++it) {
            const Package* q = it->second;
            if (q->getType() == Package::T_SYSTEM && !listNames.count(q->getName())) remove(q);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const pkgentry& a, const pkgentry& b) {
        if (a.action != b.action) return a.action < b.action;
        return std::strcmp(a.package->getName(), b.package->getName()) < 0;
    });
    return out;
}

std::ostream& PackagesReporter::put(std::ostream& os) const {
    const entries_t list = entries();
    return xml_ ? putXmlListing(os, list) : putText(os, list);
}

std::ostream& PackagesReporter::putText(std::ostream& os, const entries_t& entries) const {
    int number = 0;
    for (const pkgentry& e : entries) {
        // A remover stands for its removal line; it is not installed itself.
        if (e.action == ACTION_INSTALL && e.package->getType() == Package::T_DUMMY) continue;
        os << std::setw(3) << std::right << ++number << TEXT_MARKS[e.action] << *e.package << '\n';
    }
    if (number == 0) os << msg(msgkey::packages_no_reqpackages) << '\n';
    return os;
}

std::ostream& PackagesReporter::putXmlListing(std::ostream& os, const entries_t& entries) const {
    Group system("system_packages");
    Group build("build_packages");
    for (const pkgentry& e : entries) {
        const Package& p = *e.package;
        Group* group = nullptr;
        if (e.action == ACTION_REMOVE) group = &system;  // always an installed package
        else if (p.getType() == Package::T_BUILD) group = &build;
        else if (p.getType() == Package::T_UPDATE) group = &system;
        if (!group) continue;
        TiXmlElement node("package");
        node.SetAttribute("action", ACTION_NAMES[e.action]);
        node.SetAttribute("name", p.getName());
        node.SetAttribute("version", p.getVersion().toString());
        node.SetAttribute("release", p.getVersion().getRelease());
        node.SetAttribute("arch", p.getArch() ? p.getArch() : "");
        node.SetAttribute("size", std::to_string(p.getSize()));
        group->element.InsertEndChild(node);
        ++group->counts[e.action];
        if (e.action != ACTION_REMOVE) group->bytes += p.getSize();
    }
    system.element.SetAttribute("install_num", std::to_string(system.counts[ACTION_INSTALL]));
    system.element.SetAttribute("upgrade_num", std::to_string(system.counts[ACTION_UPGRADE]));
    system.element.SetAttribute("remove_num", std::to_string(system.counts[ACTION_REMOVE]));
    system.element.SetAttribute("bytes", std::to_string(system.bytes));
    TiXmlElement kernel("kernel_packages");
    kernel.SetAttribute("install_num", "0");
    kernel.SetAttribute("bytes", "0");
    build.element.SetAttribute("install_num", std::to_string(build.counts[ACTION_INSTALL]));
    build.element.SetAttribute("upgrade_num", std::to_string(build.counts[ACTION_UPGRADE]));
    build.element.SetAttribute("remove_num", "0");
    build.element.SetAttribute("bytes", std::to_string(build.bytes));

    TiXmlElement packages("packages");
    packages.InsertEndChild(system.element);
    packages.InsertEndChild(kernel);
    packages.InsertEndChild(build.element);
    return putXml(os, &packages);
}
