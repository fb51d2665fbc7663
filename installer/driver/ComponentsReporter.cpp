// The component listing: the text walk with its settings printer, and the
// XML form built whole before anything is written, so that a refusal or a
// failure leaves no part of it on the stream.
#include "installer/driver/ComponentsReporter.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/Param.h"
#include "installer/components/ParamBool.h"
#include "installer/components/ParamEnum.h"
#include "installer/components/ParamHidden.h"
#include "installer/components/ParamManager.h"
#include "installer/components/ParamPassword.h"
#include "installer/install/MUInstalledDB.h"
#include "installer/options/Options.h"

namespace {

// Marks a grouping setting. OptionsPrinter::visit prints no option line for it and does not count
// it, while enterBranch uses its description as a "===" heading.
const char* const SUBGROUP_ID = "__SUBGROUP";

// One "*" per character (UTF-8 continuation bytes are no characters of
// their own).
std::string masked(const std::string& text) {
    // Only bytes of the form 10xxxxxx are skipped, so each character counts once by its lead byte.
    // "é1" is the bytes C3 A9 31: A9 masked with C0 gives 80 and is dropped, the other two each
    // add a star, and the result is "**".
    std::string out;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) out += '*';
    return out;
}

}  // namespace

// Prints the settings of one component during a walk over the whole ParamManager. Each visit
// decides by owner whether output is on, and the branch callbacks that follow obey that decision
// until the next visit changes it.
class ComponentsReporter::OptionsPrinter : public ParamManager::Visitor {
public:
    OptionsPrinter(const CdComponent* component, std::ostream& os) : component_(component), os_(os) {}

    void visit(const std::shared_ptr<Param>& param) override {
        // Settings nested in another component's setting are that
        // component's: the flag keeps their branch headers quiet too.
        printing_ = &param->firstComponent() == component_;
        if (!printing_) return;
        // Both kinds return with printing_ still true, so the branches below a subgroup or hidden
        // setting keep their headings. Neither reaches count_, so a component with nothing else
        // counts as having no settings.
        if (param->getId() == SUBGROUP_ID || dynamic_cast<const ParamHidden*>(param.get())) return;
        optionLine(*param);
        if (const ParamEnum* e = dynamic_cast<const ParamEnum*>(param.get())) {
            for (const auto& choice : e->getChoices())
                os_ << pad() << "  " << choice.first << " - " << choice.second << '\n';
        }
        valueLine(*param);
        ++count_;
    }

    // A boolean's branch is always titled "yes", whatever string names it; other settings show the
    // branch name itself. The heading is written before the indent grows, so it stands two columns
    // left of what it introduces.
    void enterBranch(const std::shared_ptr<SubParams>& param, const std::string& branch) override {
        if (!printing_) return;
        if (param->getId() == SUBGROUP_ID)
            os_ << pad() << "=== " << param->getLocalizedDescription() << " ===\n";
        else
            os_ << pad() << "For variant '" << (dynamic_cast<const ParamBool*>(param.get()) ? "yes" : branch)
                << "' following sub-options available:\n";
        indent_ += 2;
    }

    void leaveBranch(const std::shared_ptr<SubParams>&, const std::string&) override {
        if (printing_) indent_ -= 2;
    }

    std::int64_t count() const { return count_; }

private:
    // The clamp matters because a negative int would convert to an enormous unsigned length in the
    // string constructor.
    std::string pad() const { return std::string(indent_ > 0 ? indent_ : 0, ' '); }

    void optionLine(const Param& param) {
        os_ << pad() << "Option: " << param.getId() << " - " << param.getLocalizedDescription() << '\n';
    }

    // A value that was set wins over the default. With neither, the function returns without a
    // line, and the option stands with its description alone.
    void valueLine(const Param& param) {
        std::string label;
        std::string text;
        if (param.isSet()) {
            label = "Current: ";
            text = param.getValue();
        } else if (param.hasDefault()) {
            label = "Default: ";
            text = param.getDefault();
        } else {
            return;
        }
        // Translation comes before masking, so a secret "true" first becomes "yes" and then "***".
        // Any text other than "true" or "false" is an internal error, raised before the value line
        // is begun.
        if (dynamic_cast<const ParamBool*>(&param)) {
            if (text == "true") text = "yes";
            else if (text == "false") text = "no";
            else throw CD_INTERNAL_ERROR();
        }
        // Passwords, and the values the catalog marks secure, never reach the
        // screen.
        if (param.isSecret() || dynamic_cast<const ParamPassword*>(&param)) text = masked(text);
        os_ << pad() << "  " << label << text << '\n';
    }

    // Used for its address alone, to compare with a setting's owner.
    const CdComponent* component_;
    std::ostream& os_;
    // Starts two columns deeper than the component lines, which TextComponentsReporter::visit
    // indents by two.
    int indent_ = 4;
    bool printing_ = false;
    // Options printed, not settings visited; TextComponentsReporter adds it to its own total.
    std::int64_t count_ = 0;
};

namespace {

// Writes a line per component and, if asked, walks all the settings again for each one with a
// printer that keeps only that component's own.
class TextComponentsReporter : public ComponentManager::Visitor {
public:
    TextComponentsReporter(std::ostream& os, ParamManager* settings, bool showOptions)
        : os_(os), settings_(settings), showOptions_(showOptions) {}

    void visit(CdComponent& c) override {
        const std::string mode = c.getInstallModeName();  // may raise: then no part of the line
        os_ << "  " << leftAligned(c.getName(), 18) << "[" << mode << "]" << " - " << c.getDescription() << '\n';
        // Must stay ahead of any use of settings_, which putText leaves null when settings are not
        // shown.
        if (!showOptions_) return;
        // A new printer per component starts with the base indent, output off and a zero count, so
        // nothing carries over from the previous component.
        ComponentsReporter::OptionsPrinter printer(&c, os_);
        settings_->accept(printer);
        count_ += printer.count();
    }

    // The total spans all components, so the notice appears only if not one of them printed a
    // setting. It goes to the log, not to the listing's stream.
    void finish() override {
        if (showOptions_ && count_ == 0) Log(0) << msg(msgkey::comps_no_options);
    }

private:
    std::ostream& os_;
    checked_pointer<ParamManager> settings_;
    bool showOptions_;
    std::int64_t count_ = 0;
};

// Fills the `components` element of one release with the components whose
// build belongs to it.
class CompNodeInserter : public ComponentManager::Visitor {
public:
    CompNodeInserter(TiXmlElement& components, const Release& release, bool showOptions)
        : components_(components), release_(release), showOptions_(showOptions) {}

    void visit(CdComponent& c) override {
        const std::shared_ptr<Release> owner = c.getBuild()->getParent();
        // Releases are matched by id, not by pointer. A component whose build has no release is
        // left out of each of them.
        if (!owner || owner->id != release_.id) return;
        if (showOptions_)
            throw error::internalError()
                << "ComponentsReporter: --show-options with --enable-xml-output is not implemented.";

        TiXmlElement node(c.isComponent1() ? "component_1" : "component");
        if (c.isLegacy()) node.SetAttribute("legacy", "true");
        node.SetAttribute("id", c.getName());
        std::string classes;
        // The comma goes before every name but the first: the classes a and b give "a,b", and an
        // empty set gives an empty attribute.
        for (const std::string& name : c.getClassSet()) classes += (classes.empty() ? "" : ",") + name;
        node.SetAttribute("classes", classes);
        node.SetAttribute("action", c.getInstallModeName());
        // Whole 64-bit times: a build after 2038 must not read as 1901.
        node.SetAttribute("serverbuildtime", std::to_string(c.getAvailableBuildTime()));
        node.SetAttribute("localbuildtime", std::to_string(c.getInstalledBuildTime()));
        node.SetAttribute("serverversion", c.getAvailableVersion());
        node.SetAttribute("localversion", c.getInstalledVersion());
        node.SetAttribute("kernelupdate", "false");
        // Written only when true, like "legacy" above, so a reader must take a missing attribute
        // as no.
        if (c.isRequired()) node.SetAttribute("required", "true");

        // TinyXML's InsertEndChild stores a copy of the node it is given. Every element here is
        // therefore filled before it is inserted, and the component itself goes in last; a later
        // change to the local object would not show in the document.
        TiXmlElement description("description");
        description.InsertEndChild(TiXmlText(c.getDescription()));
        node.InsertEndChild(description);

        TiXmlElement dependencies("dependencies");
        // One "dependency" per name, with the list it came from told by the type alone. A name
        // found in two lists gives two entries, and the enclosing element is written even when all
        // three lists are empty.
        auto add = [&dependencies](const Component::names_t& names, const char* type) {
            for (const std::string& name : names) {
                TiXmlElement d("dependency");
                d.SetAttribute("id", name);
                d.SetAttribute("type", type);
                dependencies.InsertEndChild(d);
            }
        };
        add(c.getHardwired(), "hardwired");
        add(c.getRequired(), "required");
        add(c.getConflicting(), "conflict");
        node.InsertEndChild(dependencies);
        components_.InsertEndChild(node);
    }

private:
    TiXmlElement& components_;
    const Release& release_;
    bool showOptions_;
};

}  // namespace

ComponentsReporter::ComponentsReporter(const BuildManager* catalog, const ComponentManager* components,
                                       ParamManager* settings, const MUInstalledDB* installed)
    : Reporter(STATUS_OK, ""), catalog_(catalog), components_(components), settings_(settings),
      installed_(installed) {}

ComponentsReporter::~ComponentsReporter() = default;

std::ostream& ComponentsReporter::put(std::ostream& os) const {
    return Reporter::xmlOutput ? putXmlListing(os) : putText(os);
}

std::ostream& ComponentsReporter::putText(std::ostream& os) const {
    const bool showOptions = Options::instance().showOptions;
    // The null settings pointer goes with showOptions being false; the two arguments have to
    // agree.
    TextComponentsReporter walk(os, showOptions ? settings_.get() : nullptr, showOptions);
    components_->accept(walk);
    return os;
}

// Walks the whole component tree once per selected release and lets CompNodeInserter pick out the
// components that belong to it.
std::ostream& ComponentsReporter::putXmlListing(std::ostream& os) const {
    const bool showOptions = Options::instance().showOptions;
    const MUInstalledDB* installed = installed_;
    TiXmlElement releases("releases");
    for (const std::shared_ptr<Release>& r : catalog_->releases()) {
        if (!r->selected) continue;
        const std::string version = r->version.toString();
        TiXmlElement release("release");
        release.SetAttribute("id", r->id);
        release.SetAttribute("version", version);
        // The process-wide database is fetched only when a selected release needs it and none was
        // given. The local variable keeps it for the remaining releases.
        if (!installed) installed = MUInstalledDB::instance();
        if (const InstalledPatch* patch = installed->lastPatch(r->prod()->id, version))
            release.SetAttribute("installed_patch", patch->version.toString());

        TiXmlElement description("description");
        description.InsertEndChild(TiXmlText(r->name));
        release.InsertEndChild(description);

        TiXmlElement components("components");
        // The inserter writes into the local element by reference, so the walk has to finish
        // before that element is copied into the release below.
        CompNodeInserter inserter(components, *r, showOptions);
        components_->accept(inserter);
        release.InsertEndChild(components);
        releases.InsertEndChild(release);
    }
    return putXml(os, &releases);
}
