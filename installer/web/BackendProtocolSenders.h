#pragma once
// The walkers that write the component tree and the settings tree into an
// answer (BackendProtocol::sendComponents, sendComponentParams). Internal to
// the web backend; the tests include it to walk a tree of their own.
//
// A sender lives for one answer: made by its send operation, used for one
// walk, dropped at its end. Its tag stack names the group elements entered
// so far, outermost first; it is empty at the start and again at the end of
// a well-formed walk.
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <tinyxml.h>

#include "installer/components/ComponentManager.h"
#include "installer/components/ParamManager.h"
#include "installer/web/BackendProtocol.h"

class Build;

// Writes each node of the component tree below `products` > `product` >
// `components`, inside the `group` and `alternative_components` elements of
// the groups that hold it.
class BackendProtocol::ComponentSender : public ComponentManager::Visitor {
public:
    // root: the answer's root, which already holds `products`. cs: whose
    // marks are reported (never null). leftOut: products whose components
    // are not sent.
    ComponentSender(TiXmlElement* root, const ComponentsChangeset* cs,
                    const std::vector<std::string>& leftOut);
    ~ComponentSender() override;

    void visit(CdComponent& component) override;
    void enterRadioGroup(CdRadioGroup& group) override;
    void enterSubGroup(CdSubGroup& group) override;
    void leaveSubGroup(CdSubGroup& group) override;
    void leaveRadioGroup(CdRadioGroup& group) override;

private:
    // A group entered: its element name, its name, and the element it
    // appended, where its members go (also when groups of one name stand
    // side by side).
    struct tag_t {
        std::string element;
        std::string name;
        TiXmlElement* node;
    };

    // Where a node of that build goes: the innermost group entered, else
    // the product's `components`, the product element made on first use.
    TiXmlElement* placeOf(const Build* build);
    void enterGroup(const char* element, const std::string& name, TiXmlElement* group, const Build* build);

    TiXmlElement* root_;
    const ComponentsChangeset* cs_;
    std::vector<tag_t> stack_;
    std::unordered_set<std::string> leftOut_;
};

// Writes each setting of the components being installed below `products` >
// `product` (a setting of several components) or `products` > `product` >
// `components` > `component` (a setting of one), in `settings`, nested
// settings inside their group, yes/no setting or choice.
class BackendProtocol::ParamSender : public ParamManager::Visitor {
public:
    // Appends `products` to the protocol's answer.
    explicit ParamSender(BackendProtocol& protocol);
    ~ParamSender() override;

    void visit(const std::shared_ptr<Param>& param) override;
    void enterSubParams(const std::shared_ptr<SubParams>& param) override;
    void enterBranch(const std::shared_ptr<SubParams>& param, const std::string& branch) override;
    void leaveBranch(const std::shared_ptr<SubParams>& param, const std::string& branch) override;
    void leaveSubParams(const std::shared_ptr<SubParams>& param) override;

private:
    // (element name, attribute name, attribute value): the first child of
    // that name whose attribute has the value; without an attribute, the
    // first child of that name, except for a group: the element the group
    // appended.
    struct tag_t {
        std::string element;
        std::string attribute;
        std::string value;
        TiXmlElement* group;
    };

    // Where the setting goes; an `error` (internal) "in iterate tag stack:
    // ..." when a step finds nothing.
    TiXmlElement* placeOf(const Param& param);

    BackendProtocol& protocol_;
    TiXmlElement* root_;
    std::vector<tag_t> stack_;
};
