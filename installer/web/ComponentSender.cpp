// The component tree of an answer (see BackendProtocolSenders.h). The walk
// appends each group where the groups entered before it stand and keeps the
// element it made, so its members are placed without searching the answer:
// a tree of thousands of components is written in one pass.
#include <string>

#include "common/base/error.h"
#include "common/system/tinybind.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"
#include "installer/components/CdSubGroup.h"
#include "installer/components/ComponentsChangeset.h"
#include "installer/web/BackendProtocolSenders.h"

namespace {

const char* boolText(bool v) {
    return v ? "true" : "false";
}

}  // namespace

// The left-out ids are copied into a set because visit looks one up for every component. The root
// and the changeset are only borrowed and must outlive the walk.
BackendProtocol::ComponentSender::ComponentSender(TiXmlElement* root, const ComponentsChangeset* cs,
                                                  const std::vector<std::string>& leftOut)
    : root_(root), cs_(cs), leftOut_(leftOut.begin(), leftOut.end()) {
    if (!root_ || !cs_) throw CD_INTERNAL_ERROR();
}

BackendProtocol::ComponentSender::~ComponentSender() = default;

// Finds the parent for a new node, creating the product element if needed. The build, its release
// and the product are checked before the stack is consulted, so a node inside a group needs them
// as well.
TiXmlElement* BackendProtocol::ComponentSender::placeOf(const Build* build) {
    if (!build) throw CD_INTERNAL_ERROR();
    const std::shared_ptr<Release> release = build->getParent();
    if (!release || !release->prod()) throw CD_INTERNAL_ERROR();
    if (!stack_.empty()) return stack_.back().node;

    const std::string& id = release->prod()->id;
    TiXmlElement* products = tinybind::requiredChild(tinybind::element(root_), "products").node;
    TiXmlElement* product = products->FirstChildElement("product");
    // A product element without an id is passed over; the null test also keeps a null pointer out
    // of the string comparison.
    while (product && (!product->Attribute("id") || id != product->Attribute("id")))
        product = product->NextSiblingElement("product");
    // The attributes come from the build that first needs the product. Later builds with the same
    // product id reuse the element and leave its action and uninstall_support as they are.
    if (!product) {
        product = products->LinkEndChild(new TiXmlElement("product"))->ToElement();
        product->SetAttribute("id", id);
        product->SetAttribute("name", release->prod()->name);
        product->SetAttribute("action", release->getActionName());
        product->SetAttribute("uninstall_support", boolText(build->uninstall_support));
        product->LinkEndChild(new TiXmlElement("components"));
    }
    TiXmlElement* components = product->FirstChildElement("components");
    if (!components) throw CD_INTERNAL_ERROR();
    return components;
}

void BackendProtocol::ComponentSender::enterGroup(const char* element, const std::string& name,
                                                  TiXmlElement* group, const Build* build) {
    // LinkEndChild takes ownership of the group and links that very object, where InsertEndChild
    // would link a copy. The pointer kept on the stack therefore stays the element in the answer,
    // and members added through it arrive there.
    TiXmlElement* added = placeOf(build)->LinkEndChild(group)->ToElement();
    stack_.push_back(tag_t{element, name, added});
}

void BackendProtocol::ComponentSender::enterSubGroup(CdSubGroup& group) {
    auto* e = new TiXmlElement("group");
    e->SetAttribute("name", group.getName());
    e->SetAttribute("description", group.getDescription());
    // The group joins the answer on entry, before its members are known, so one whose members are
    // all skipped by visit stays as an empty element.
    enterGroup("group", group.getName(), e, group.getBuild().get());
}

void BackendProtocol::ComponentSender::enterRadioGroup(CdRadioGroup& group) {
    auto* e = new TiXmlElement("alternative_components");
    e->SetAttribute("name", group.getName());
    e->SetAttribute("description", group.getDescription());
    e->SetAttribute("selected", boolText(group.isAnySelected(cs_)));
    enterGroup("alternative_components", group.getName(), e, group.getBuild().get());
}

void BackendProtocol::ComponentSender::leaveSubGroup(CdSubGroup&) {
    // A leave without a matching enter is an internal error. Popping only moves the insertion
    // place back to the enclosing group, or to the product's components; the element itself stays
    // in the answer.
    if (stack_.empty()) throw CD_INTERNAL_ERROR();
    stack_.pop_back();
}

void BackendProtocol::ComponentSender::leaveRadioGroup(CdRadioGroup&) {
    if (stack_.empty()) throw CD_INTERNAL_ERROR();
    stack_.pop_back();
}

void BackendProtocol::ComponentSender::visit(CdComponent& c) {
    // Both filters run before placeOf, so a skipped component does not cause a product element to
    // be made.
    if (leftOut_.count(c.getProductName())) return;
    // A hidden component is sent only if it is installed and also flagged to be shown in that
    // case; hidden but not installed, it is skipped whatever the flag says.
    if (c.isHidden() && !(c.isShowInstalledHidden() && c.isInstalled())) return;
    TiXmlElement* place = placeOf(c.getBuild().get());
    // Filled before it joins the answer: a component whose state is not
    // known yet leaves no half-written element behind.
    auto* e = new TiXmlElement("component");
    // Holds the element while the getters below run, so a throw from one of them frees it. At the
    // end release hands ownership to the tree, which then deletes it with the answer; without that
    // call it would be deleted twice.
    std::unique_ptr<TiXmlElement> owner(e);
    e->SetAttribute("id", c.getName());
    e->SetAttribute("action", c.getInstallModeName());
    e->SetAttribute("serverbuildtime", std::to_string(c.getAvailableBuildTime()));
    e->SetAttribute("localbuildtime", std::to_string(c.getInstalledBuildTime()));
    e->SetAttribute("serverversion", c.getAvailableVersion());
    e->SetAttribute("localversion", c.getInstalledVersion());
    e->SetAttribute("markedForInstall", boolText(cs_->isMarkedForInstall(&c)));
    e->SetAttribute("markedForRemove", boolText(cs_->isMarkedForRemove(&c, true)));
    e->SetAttribute("installed", boolText(c.isInstalled()));
    e->SetAttribute("uninstall_support", boolText(c.getUninstallSupport()));
    // Unlike the true/false attributes above, this one is present only when it holds.
    if (c.isRequired()) e->SetAttribute("required", "true");
    e->SetAttribute("description", c.getDescription());
    place->LinkEndChild(owner.release());
}
