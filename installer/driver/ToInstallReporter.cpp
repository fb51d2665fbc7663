// The error report's summary of the releases and components of a run.
#include "installer/driver/ToInstallReporter.h"

#include <memory>
#include <ostream>
#include <string>

#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"

namespace {

// The error's message on one line of the summary.
std::string inBrackets(const error& e) {
    // Messages may end in newlines, which would push the closing bracket onto a line of its own.
    std::string text = e.message();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return "< " + text + " >";
}

class BuildReporter : public BuildManager::Visitor {
public:
    explicit BuildReporter(std::ostream& os) : os_(os) {}

    void visitRelease(const std::shared_ptr<Release>& r) override {
        const bool selected = r->selected;
        // Declared outside the try so that the handler can read it. If isCurrent() throws, it is
        // still false: an unselected release is then left out, a selected one gets its line with
        // the reason.
        bool current = false;
        try {
            current = r->isCurrent();
            if (!selected && !current) return;
            // Suffix and mode are fetched before anything is written, so a throw cannot leave half
            // a line ahead of the handler's own.
            const std::string suffix = r->isAvailable() ? "" : " (release not installable!)";
            const std::string mode = r->getUpdateModeName();
            os_ << head(*r, selected, current) << "[" << mode << "]" << suffix << '\n';
        } catch (const error& e) {
            // A release whose state is unknown is shown only when selected.
            if (selected || current) os_ << head(*r, selected, current) << inBrackets(e) << '\n';
        }
    }
    void visitAddon(Addon*) override {}
    void visitBuild(Build*) override {}

private:
    static std::string head(const Release& r, bool selected, bool current) {
        // Both markers are 10 characters wide, which keeps the columns aligned. Selected wins when
        // a release is also installed.
        const char* marker = selected ? "Selected  " : current ? "Installed " : "";
        return marker + leftAligned(r.prod()->id, 15) + " " + leftAligned(r.id, 15) + " ";
    }

    std::ostream& os_;
};

class ComponentsReporter : public ComponentManager::Visitor {
public:
    explicit ComponentsReporter(std::ostream& os) : os_(os) {}

    void visit(CdComponent& c) override {
        const request_mode_t request = c.getRequestMode();
        const char letter = request == REQ_INSTALL ? 'I' : request == REQ_REMOVE ? 'R' : 'L';
        // The mark reads the install state too; a component whose state was
        // never worked out shows "?" and the reason below.
        char mark = '?';
        try {
            // A throw here only leaves the "?" in place; the rest of the line is still tried.
            mark = c.getStatusMark();
        } catch (const error&) {
        }
        const std::string head = std::string(1, letter) + " [" + mark + "] " + leftAligned(c.getName(), 25);
        try {
            std::string action = c.getInstallModeName();
            // The action is shown only where it fits the request. Under a removal, "install"
            // becomes blank and other names become "remove"; with no request, "install" and
            // "upgrade" are blanked and other names stay.
            if (request == REQ_REMOVE) action = action == "install" ? "" : "remove";
            else if (request != REQ_INSTALL && (action == "install" || action == "upgrade")) action.clear();
            const std::string versions = "'" + c.getInstalledVersion() + " => " + c.getAvailableVersion() + "'";
            os_ << head << "[" << leftAligned(action, 7) << "] " << leftAligned(versions, 70) << " - "
                << c.getDescription() << '\n';
        } catch (const error& e) {
            // The same head as a normal line, so the component can still be recognised by its
            // request, mark and name.
            os_ << head << inBrackets(e) << '\n';
        }
    }

private:
    std::ostream& os_;
};

}  // namespace

// The base class gets an OK status and no message, as put() writes the whole text itself.
ToInstallReporter::ToInstallReporter(const BuildManager* catalog, const ComponentManager* components)
    : Reporter(STATUS_OK, ""), catalog_(catalog), components_(components) {}

ToInstallReporter::~ToInstallReporter() = default;

std::ostream& ToInstallReporter::put(std::ostream& os) const {
    os << "==== Releases ======================\n";
    BuildReporter releases(os);
    catalog_->accept(releases);
    os << "==== Components ====================\n";
    // The widths follow the rows of ComponentsReporter: "I [x] " takes 6, the name 25, "[", 7
    // characters and "] " make 10, and the versions take 70. Change both together.
    os << leftAligned("chked", 6) << leftAligned("component", 25) << leftAligned("mode", 10)
       << leftAligned("'from => to' versions (use only as a hint)", 70) << "   description\n";
    ComponentsReporter components(os);
    components_->accept(components);
    return os;
}
