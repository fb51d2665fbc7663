// The action-time report: the two walks that collect a step's releases and
// component changes, the record's `release` element, and the file update.
#include "installer/driver/TimeReport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <stdexcept>

#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/checked_pointer.h"
#include "common/base/error.h"
#include "common/packages/Version.h"
#include "common/system/fileops.h"
#include "installer/catalog/BuildManager.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/driver/driver.h"

// Builds one `action` element for a finished step and appends it to an XML file. The constructor
// notes the start time; report() works out the duration and status, lets the two visitors fill
// releases_ and components_, then calls save(), which reads these members. save() finishes the
// whole record before it touches the disk, so a release list it cannot describe leaves the old
// file as it was. What is thrown on the way ends as a log line in report().
const char* const TimeReport::PANEL_PRODUCTS[3] = {"orvik", "orvik-sitebuilder", "orvik-mailgate"};

namespace {

// YYYYMMDDTHHMMSS, local time.
std::string basicTimestamp(std::time_t t) {
    struct tm local;
    // localtime_r gives null when the year does not fit struct tm. The throw leaves save() at its
    // first step and is logged by report().
    if (!::localtime_r(&t, &local)) throw std::runtime_error("could not convert calendar time to local time");
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &local);
    return text;
}

// Reads the report file into doc; false when there is no usable report to
// append to. A file that is there but unreadable is moved aside (the name
// with ".corrupt-" and the time), so that its records are not lost to the
// rewrite.
bool loadReport(TiXmlDocument& doc, const std::string& path, const std::string& stamp) {
    // No file yet is the normal first run: nothing is moved or logged, and save() starts a new
    // document.
    if (!fileops::exists(path)) return false;
    // An empty problem means the file is usable. The order of the tests matters: the file is
    // parsed only once it is known to be regular, and searched only once it has parsed.
    std::string problem;
    // Only a regular file is opened: a FIFO planted there would block.
    if (!fileops::is_file(path)) problem = "not a regular file";
    else if (!doc.LoadFile(path.c_str())) problem = doc.ErrorDesc();
    else if (!doc.FirstChildElement("reports")) problem = "no reports element";
    if (problem.empty()) return true;
    // Two bad files within one second must not share a name.
    std::string aside = path + ".corrupt-" + stamp;
    // With stamp 20300102T030405 the names tried end in .corrupt-20300102T030405, then the same
    // with .1, then .2, until one is free.
    for (int n = 1; fileops::exists(aside); ++n) aside = path + ".corrupt-" + stamp + "." + std::to_string(n);
    try {
        fileops::rename(path, aside);
        Log(1) << "Warning: time statistics file " << path << " is unusable (" << problem << "); kept as " << aside
               << ", a new one is started";
    } catch (const error& e) {
        Log(1) << "Warning: time statistics file " << path << " is unusable (" << problem
               << ") and could not be kept aside; a new one replaces it: " << e.message();
    }
    return false;
}

// An error's text for one log line.
std::string oneLine(const error& e) {
    // Only newlines at the end are dropped; those inside the message stay.
    std::string text = e.message();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A missing log directory is made as start-up makes it: root's, 0700, no
// link on the way that another user planted. A step whose caller skipped
// the start-up, or whose directory went meanwhile, keeps its record.
bool directoryReady(const std::string& directory) {
    // An existing directory is taken with the mode it has. Anything else under that name gives
    // false, and the record is not written.
    if (fileops::exists(directory)) return fileops::is_directory(directory);
    try {
        fileops::create_trusted_directory(directory);
    } catch (const error& e) {
        Log(2) << "Unable to create directory " << directory << ": " << oneLine(e);
        return false;
    }
    // A failed chmod is only logged; whether the directory is there decides the result.
    if (::chmod(directory.c_str(), 0700) != 0) Log(2) << "Unable to restrict directory " << directory;
    return fileops::is_directory(directory);
}

}  // namespace

std::string TimeReport::defaultDirectory() { return driver::LOG_DIR; }

// The duration counts from here, so the object has to be made when the step begins.
TimeReport::TimeReport(const std::string& directory) : start_(std::time(nullptr)), directory_(directory) {}

void TimeReport::report(const BuildManager* catalog, const ComponentManager* components, bool success) {
    // Local walks: they only fill this record's lists.
    class BuildReporter : public BuildManager::Visitor {
    public:
        explicit BuildReporter(std::vector<ReleaseRecord>& releases) : releases_(releases) {}
        void visitRelease(const std::shared_ptr<Release>& r) override {
            if (std::find(std::begin(PANEL_PRODUCTS), std::end(PANEL_PRODUCTS), r->prod()->id) ==
                std::end(PANEL_PRODUCTS))
                return;
            // An upgrade normally yields two records, the installed release and the selected one.
            // A release that is both yields one, and save() depends on that count.
            if (!r->selected && !r->isCurrent()) return;
            releases_.push_back(ReleaseRecord{r->id, r->getActionName(), r->getUpdateMode()});
        }
        void visitAddon(Addon*) override {}
        void visitBuild(Build*) override {}

    private:
        std::vector<ReleaseRecord>& releases_;
    };

    class ComponentReporter : public ComponentManager::Visitor {
    public:
        explicit ComponentReporter(std::vector<ComponentRecord>& components) : components_(components) {}
        void visit(CdComponent& c) override {
            // Removal is tested first and wins over a pending installation. A component that needs
            // neither leaves no record.
            if (c.willBeRemoved())
                components_.push_back(ComponentRecord{c.getFullName(), "R", "", ""});
            else if (c.needInstallation() && c.isInstalled())
                components_.push_back(
                    ComponentRecord{c.getFullName(), "U", c.getInstalledVersion(), c.getAvailableVersion()});
            else if (c.needInstallation())
                components_.push_back(ComponentRecord{c.getFullName(), "I", "", ""});
        }

    private:
        std::vector<ComponentRecord>& components_;
    };

    duration_ = static_cast<long>(std::difftime(std::time(nullptr), start_));
    status_ = success ? "success" : "failed";
    try {
        BuildReporter releases(releases_);
        checked_pointer<const BuildManager>(catalog)->accept(releases);
        // Without a tree no component records are added, and a record without component changes is
        // written by save() as mu_install.
        if (components) {
            ComponentReporter walk(components_);
            components->accept(walk);
        }
        save();
    } catch (const std::exception& e) {
        Log(2) << "Unable to save time statistics to file - " << e.what();
    } catch (...) {
        // Catches what does not derive from std::exception, so that report() keeps its promise to
        // raise nothing.
        Log(2) << "Unable to save time statistics to log file: unexpected error";
    }
}

void TimeReport::save() {
    const std::string stamp = basicTimestamp(std::time(nullptr));
    TiXmlElement action("action");
    action.SetAttribute("version", "1.0.0");
    action.SetAttribute("timestamp", stamp);
    action.SetAttribute("duration", std::to_string(duration_));
    action.SetAttribute("status", status_);

    // A copy is sorted, so releases_ keeps the order of the walk.
    std::vector<ReleaseRecord> releases = releases_;
    // Highest version first, compared as Version and not as text: releases 1.0 and 2.0 end up as
    // [2.0, 1.0]. The indexes below rely on this.
    std::stable_sort(releases.begin(), releases.end(),
                     [](const ReleaseRecord& a, const ReleaseRecord& b) { return Version(a.id) > Version(b.id); });
    TiXmlElement release("release");
    if (!components_.empty()) {
        if (releases.size() == 1) {
            // A first installation leaves no release behind.
            release.SetAttribute("version", releases[0].updateMode == 1 ? "" : releases[0].id);
            if (releases[0].updateMode == 1) release.SetAttribute("new_version", releases[0].id);
        } else if (releases.size() == 2) {
            // For 1.0 and 2.0 this writes version="1.0" and new_version="2.0".
            release.SetAttribute("version", releases[1].id);
            release.SetAttribute("new_version", releases[0].id);
        } else {
            // Component changes with no release, or with more than two, cannot be put as a from
            // and a to. The throw drops the whole record.
            throw std::runtime_error("unexpected releases quantity");
        }
        // The list is not empty here, as other sizes have thrown. The mode comes from the highest
        // release.
        const std::string& name = releases[0].action;
        release.SetAttribute("mode", name == "up2date" ? "update" : name);
    } else {
        // at() throws on an empty list where [] would be undefined, so a step with neither
        // components nor releases is logged and not recorded.
        release.SetAttribute("version", releases.at(0).id);
        release.SetAttribute("mode", "mu_install");
    }
    // InsertEndChild stores a copy, so the attributes must be set before this call; later changes
    // to the local element would be lost.
    action.InsertEndChild(release);

    TiXmlElement list("components");
    for (const ComponentRecord& c : components_) {
        TiXmlElement component("component");
        component.SetAttribute("name", c.name);
        component.SetAttribute("mode", c.mode);
        if (c.mode == "U") {
            component.SetAttribute("from", c.from);
            component.SetAttribute("to", c.to);
        }
        list.InsertEndChild(component);
    }
    action.InsertEndChild(list);

    if (!directoryReady(directory_)) {
        Log(2) << "Unable to save time statistics: missed directory " << directory_;
        return;
    }
    const std::string path = filePath();
    TiXmlDocument doc;
    if (!loadReport(doc, path, stamp)) {
        // A failed load can leave parsed nodes or an error state in doc, which must not get into
        // the new file.
        doc.Clear();
        // LinkEndChild takes over the heap node and doc deletes it, unlike InsertEndChild, which
        // copies.
        doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
        doc.LinkEndChild(new TiXmlElement("reports"));
    }
    // Never null: loadReport() returns true only when the element exists, and otherwise it was
    // linked just above. The new record goes last.
    doc.FirstChildElement("reports")->InsertEndChild(action);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    try {
        // The document is printed to memory first, so the file is written in one call.
        fileops::write_file_atomic(path, printer.Str(), 0644);
    } catch (const error& e) {
        Log(2) << "Unable to save time statistics to file: " << oneLine(e);
    }
}
