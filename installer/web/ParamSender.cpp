// The settings tree of an answer (see BackendProtocolSenders.h). Each
// setting finds its place from its owners (one owner: below its component;
// several: below the product) and then through the tag stack of the choices,
// yes/no settings and groups entered so far.
#include <memory>
#include <string>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "common/system/tinybind.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/Param.h"
#include "installer/components/ParamBool.h"
#include "installer/components/ParamEnum.h"
#include "installer/components/ParamGroup.h"
#include "installer/web/BackendProtocolSenders.h"

namespace {

// The first child of that name whose attribute has the value (any child of
// that name when attribute is empty); null when none.
TiXmlElement* childOf(TiXmlElement* parent, const std::string& name, const std::string& attribute,
                      const std::string& value) {
    for (TiXmlElement* c = parent->FirstChildElement(name); c; c = c->NextSiblingElement(name)) {
        if (attribute.empty()) return c;
        const char* v = c->Attribute(attribute.c_str());
        // Attribute gives null for a child that lacks the attribute, so v is tested before it is
        // compared; such a child is passed over.
        if (v && value == v) return c;
    }
    return nullptr;
}

// The child found as childOf finds it, else a new one with that attribute.
TiXmlElement* childOrNew(TiXmlElement* parent, const std::string& name,
                         const std::string& attribute = std::string(),
                         const std::string& value = std::string()) {
    if (TiXmlElement* c = childOf(parent, name, attribute, value)) return c;
    // LinkEndChild takes ownership of the new node and returns it as a TiXmlNode, hence the
    // conversion back to an element.
    TiXmlElement* c = parent->LinkEndChild(new TiXmlElement(name))->ToElement();
    if (!attribute.empty()) c->SetAttribute(attribute, value);
    return c;
}

void textChild(TiXmlElement* parent, const char* name, const std::string& text) {
    parent->LinkEndChild(new TiXmlElement(name))->LinkEndChild(new TiXmlText(text));
}

bool isGroup(const Param& p) {
    return dynamic_cast<const ParamGroup*>(&p) != nullptr;
}

}  // namespace

BackendProtocol::ParamSender::ParamSender(BackendProtocol& protocol) : protocol_(protocol) {
    // placeOf demands a products element below the root, so it is appended here, before the first
    // setting is visited.
    root_ = protocol_.rootElement().node;
    protocol_.appendNew("products");
}

BackendProtocol::ParamSender::~ParamSender() = default;

// Returns the element into which the setting or group has to be linked, creating the product,
// component and outer settings levels on demand. Levels named by the stack are looked up and must
// exist already. Example: inside choice b of setting m, owned by component c alone, the path is
// product, components, component c, settings, setting m, choice b, settings.
TiXmlElement* BackendProtocol::ParamSender::placeOf(const Param& param) {
    const CdComponent& owner = param.firstComponent();
    const std::shared_ptr<Release> release = owner.getBuild()->getParent();
    if (!release || !release->prod()) throw CD_INTERNAL_ERROR();
    TiXmlElement* products = tinybind::requiredChild(tinybind::element(root_), "products").node;
    // Looked up first and created separately, so that the name is written just once, when the
    // product element is new. The component below is handled the same way.
    TiXmlElement* level = childOf(products, "product", "id", release->prod()->id);
    if (!level) {
        level = childOrNew(products, "product", "id", release->prod()->id);
        level->SetAttribute("name", release->prod()->name);
    }
    if (param.getOwners().size() == 1) {
        TiXmlElement* components = childOrNew(level, "components");
        TiXmlElement* component = childOf(components, "component", "id", owner.getName());
        if (!component) {
            component = childOrNew(components, "component", "id", owner.getName());
            component->SetAttribute("description", owner.getDescription());
        }
        level = component;
    }
    TiXmlElement* place = childOrNew(level, "settings");
    // The walk starts from the owners of param itself. A nested setting whose owners lead to
    // another settings element than its parent's does not find the parent's tag there and ends in
    // the internal error. A group carries no id to search for, so its tag holds the element
    // pointer and the walk jumps straight to it.
    for (const tag_t& tag : stack_) {
        TiXmlElement* next = tag.group ? tag.group : childOf(place, tag.element, tag.attribute, tag.value);
        if (!next) {
            error e = error::internalError();
            e << "in iterate tag stack: can't find node <" << tag.element;
            if (!tag.attribute.empty()) e << "[" << tag.attribute << "]='" << tag.value << "'";
            throw e << ">";
        }
        place = next;
    }
    return place;
}

// Must run for a choice or yes/no setting before enterSubParams does, because the stack tags
// pushed there are resolved by finding the setting element linked here. Groups are left out:
// enterSubParams makes their element.
void BackendProtocol::ParamSender::visit(const std::shared_ptr<Param>& param) {
    const Param& p = *param;
    if (isGroup(p)) return;
    TiXmlElement* place = placeOf(p);
    auto* e = new TiXmlElement("setting");
    // Holds the element until it is linked at the end, so an exception from one of the calls in
    // between frees it and leaves no partial setting in the tree.
    std::unique_ptr<TiXmlElement> owner(e);
    const std::string value = p.isSet() ? p.getValue() : p.hasDefault() ? p.getDefault() : std::string();
    e->SetAttribute("id", p.getId());
    e->SetAttribute("type", p.getType());
    // A secret's value stays in the backend: the page learns only whether
    // there is one.
    e->SetAttribute("value", p.isSecret() ? std::string() : value);
    // The value computed above may come from the default, so a secret that is not set but has a
    // non-empty default is marked too.
    if (p.isSecret() && !value.empty()) e->SetAttribute("value_set", "true");
    textChild(e, "name", p.getLocalizedName());
    textChild(e, "description", p.getLocalizedDescription());
    textChild(e, "error-message", p.getErrorMessage());
    if (!p.isValid()) {
        protocol_.setStatus("bad_values");
        // A setting whose catalog gives no error text of its own (and whose
        // check names no reason) would be marked without a word: the page
        // then says at least which value was refused.
        std::string reason = p.getErrorMessage();
        if (reason.empty()) reason = p.refusedValueText();
        textChild(e, "error", reason);
        e->SetAttribute("value", p.getRawValue());
    }
    if (const auto* choice = dynamic_cast<const ParamEnum*>(&p)) {
        if (!choice->getChoices().empty()) {
            // This is the value chosen above: the set value if there is one, otherwise the
            // catalog's default.
            e->SetAttribute("default", p.isSecret() ? std::string() : value);
            for (const auto& c : choice->getChoices()) {
                // The ids written here are the ones enterBranch later searches for as its branch
                // tag.
                TiXmlElement* ce = e->LinkEndChild(new TiXmlElement("choice"))->ToElement();
                ce->SetAttribute("id", c.first);
                textChild(ce, "name", c.second);
            }
        }
    }
    place->LinkEndChild(owner.release());
}

// Pushes one tag for a group or a choice setting and two for a yes/no setting; leaveSubParams has
// to take off the same number. The group's place is computed before its tag is pushed, so the
// group lands in the enclosing level and not in itself.
void BackendProtocol::ParamSender::enterSubParams(const std::shared_ptr<SubParams>& param) {
    if (isGroup(*param)) {
        TiXmlElement* group = placeOf(*param)->LinkEndChild(new TiXmlElement("group"))->ToElement();
        textChild(group, "description", param->getLocalizedDescription());
        stack_.push_back(tag_t{"group", "", "", group});
        return;
    }
    // Pushed before placeOf is called below, so that placeOf leads to the yes/no setting's own
    // element and the nested settings element is linked inside it.
    stack_.push_back(tag_t{"setting", "id", param->getId(), nullptr});
    if (dynamic_cast<const ParamBool*>(param.get())) {
        placeOf(*param)->LinkEndChild(new TiXmlElement("settings"));
        stack_.push_back(tag_t{"settings", "", "", nullptr});
    }
}

// Does nothing for yes/no settings and groups, whose levels enterSubParams has already opened. For
// a choice setting the choice tag goes on first, placeOf then yields that choice element, and the
// new settings element below it becomes the second tag.
void BackendProtocol::ParamSender::enterBranch(const std::shared_ptr<SubParams>& param,
                                               const std::string& branch) {
    if (!dynamic_cast<const ParamEnum*>(param.get())) return;
    stack_.push_back(tag_t{"choice", "id", branch, nullptr});
    placeOf(*param)->LinkEndChild(new TiXmlElement("settings"));
    stack_.push_back(tag_t{"settings", "", "", nullptr});
}

void BackendProtocol::ParamSender::leaveBranch(const std::shared_ptr<SubParams>& param, const std::string&) {
    if (!dynamic_cast<const ParamEnum*>(param.get())) return;
    // The size is unsigned: with one tag left, subtracting two would wrap round to a huge number
    // and resize would try to grow the stack.
    if (stack_.size() < 2) throw CD_INTERNAL_ERROR();
    stack_.resize(stack_.size() - 2);
}

void BackendProtocol::ParamSender::leaveSubParams(const std::shared_ptr<SubParams>& param) {
    // Mirrors enterSubParams: setting and settings for a yes/no setting, a single tag for the
    // others. A choice setting's branch tags must have been removed by leaveBranch before this.
    const std::size_t n = dynamic_cast<const ParamBool*>(param.get()) ? 2 : 1;
    if (stack_.size() < n) throw CD_INTERNAL_ERROR();
    stack_.resize(stack_.size() - n);
}
