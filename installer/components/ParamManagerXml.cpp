// Creating settings from the catalog: the "settings" element of a component
// in a build file, with nested settings in the branches of booleans,
// enumerations and groups, localized texts picked by the catalog's locale.
// The rest of ParamManager is in ParamManager.cpp and ParamManagerFiles.cpp.
#include "installer/components/ParamManager.h"

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/base/error.h"
#include "installer/components/ParamBool.h"
#include "installer/components/ParamDomain.h"
#include "installer/components/ParamEmail.h"
#include "installer/components/ParamEnum.h"
#include "installer/components/ParamFloat.h"
#include "installer/components/ParamGroup.h"
#include "installer/components/ParamHidden.h"
#include "installer/components/ParamHostname.h"
#include "installer/components/ParamInteger.h"
#include "installer/components/ParamPassword.h"
#include "installer/components/ParamPath.h"
#include "installer/components/ParamStatic.h"
#include "installer/components/ParamString.h"
#include "installer/components/ParamUrl.h"

using tinybind::child_iterator;
using tinybind::element;
using tinybind::elementName;
using tinybind::optionalAttribute;

namespace {

// Turns catalog elements into a tree of Param objects. createAll hands each child to create, which
// makes a group itself or lets createSetting build and check a setting, then attaches the result
// to settings_ or to a branch of its parent and calls itself for the elements nested in it. An
// element that is refused ends the walk with an exception, and what was attached before it stays
// in the manager.
bool isSettingOrGroup(const element& e) {
    const std::string name = elementName(e);
    return name == "setting" || name == "group";
}

}  // namespace

// Each child starts with no parent and an empty branch. Nothing is filtered here, so a child other
// than a setting or a group makes create throw.
void ParamManager::createAll(CdComponent* component, const element& settings) {
    for (child_iterator it(settings), end; it != end; ++it) create(component, *it, nullptr, std::string());
}

// With a null parent the new setting joins settings_ and branch is not used; otherwise it goes
// only to that branch of the parent. A top-level boolean "ssl" with a setting "port" inside it
// thus adds one entry to settings_, and "port" is placed in the "true" branch of "ssl".
void ParamManager::create(CdComponent* component, const element& e, const std::shared_ptr<Param>& parent,
                          const std::string& branch) {
    const std::string name = elementName(e);
    std::shared_ptr<Param> param;
    if (name == "group") {
        param = std::make_shared<ParamGroup>(component);
        param->setLocalizedTexts("__group_cant_have_name__", get_localized_text_from_subnode(e, "description"),
                                 "__group_cant_have_errmsg__");
    } else if (name == "setting") {
        param = createSetting(component, e);
    } else {
        throw error(error::C_REPOSITORY, 1, 1, 3) << "Unsupported tag <" << name << "> in config.";
    }

    if (parent) {
        // The recursion below passes only parents that were found to be SubParams, so a failed
        // cast here means a wrong caller and not a wrong catalog.
        auto sub = std::dynamic_pointer_cast<SubParams>(parent);
        if (!sub) throw CD_INTERNAL_ERROR();
        sub->addToBranch(branch, param);
    } else {
        Log(3) << "ParamManager::create: push back " << param->getId();
        settings_.push_back(param);
    }

    // Attached before its nested settings are made, so a failure further down
    // leaves it in place with what was made so far.
    if (!std::dynamic_pointer_cast<SubParams>(param)) return;
    const std::string type = optionalAttribute(e, "type");
    if (type == "enum") {
        for (child_iterator c(e, "choice"), end; c != end; ++c) {
            const std::string id = optionalAttribute(*c, "id");
            // Nested settings are filed under the id of their choice, the same id createSetting
            // gives to setChoices. Other children, such as the choice's name, are skipped because
            // create would throw on them.
            for (child_iterator n(*c), nend; n != nend; ++n)
                if (isSettingOrGroup(*n)) create(component, *n, param, id);
        }
    } else {
        // Settings inside a boolean go to its "true" branch, and no "false" branch is filled here;
        // those in a group use the empty branch name.
        const std::string nestedBranch = type == "boolean" ? "true" : "";
        for (child_iterator n(e), nend; n != nend; ++n)
            if (isSettingOrGroup(*n)) create(component, *n, param, nestedBranch);
    }
}

// Builds one setting without attaching it, so an exception at any step here leaves no half-made
// setting in the manager.
std::shared_ptr<Param> ParamManager::createSetting(CdComponent* component, const element& e) {
    if (elementName(e) != "setting") throw CD_INTERNAL_ERROR();
    const std::string id = optionalAttribute(e, "id");
    const std::string type = optionalAttribute(e, "type");
    // One or more letters, digits, "_" or "-": "db-port_1" passes, while "db.port" and an empty id
    // are refused. settingLine writes the id unquoted before "=", so a separator or a line break
    // in it would spoil the line.
    static const Regexp idPattern("^[a-zA-Z0-9_-]+$");
    if (!idPattern.match(id))
        throw error(error::C_REPOSITORY, 1, 1, 3) << "ERROR: invalid '<setting id=' in config: '" << id << "'";

    const std::string name = get_localized_text_from_subnode(e, "name");
    const std::string description = get_localized_text_from_subnode(e, "description");
    const std::string errorMessage = get_localized_text_from_subnode(e, "error-message");
    auto attr = [&](const char* a) { return optionalAttribute(e, a); };

    std::shared_ptr<Param> p;
    if (type == "integer") {
        p = std::make_shared<ParamInteger>(component, id, attr("min"), attr("max"));
    } else if (type == "boolean") {
        p = std::make_shared<ParamBool>(component, id);
    } else if (type == "string") {
        p = std::make_shared<ParamString>(component, id, attr("min-length"), attr("max-length"), attr("regex"));
    } else if (type == "password") {
        p = std::make_shared<ParamPassword>(component, id, attr("min-length"), attr("max-length"), attr("regex"),
                                            attr("validate-with-login"));
    } else if (type == "float") {
        p = std::make_shared<ParamFloat>(component, id, attr("min"), attr("max"));
    } else if (type == "email") {
        p = std::make_shared<ParamEmail>(component, id);
    } else if (type == "domain-name") {
        p = std::make_shared<ParamDomain>(component, id);
    } else if (type == "host-name") {
        p = std::make_shared<ParamHostname>(component, id);
    } else if (type == "static-text") {
        p = std::make_shared<ParamStatic>(component, id);
    } else if (type == "hidden") {
        p = std::make_shared<ParamHidden>(component, id);
    } else if (type == "enum") {
        auto en = std::make_shared<ParamEnum>(component, id);
        ParamEnum::choices_t choices;
        for (child_iterator c(e, "choice"), end; c != end; ++c)
            choices.emplace_back(optionalAttribute(*c, "id"), get_localized_text_from_subnode(*c, "name"));
        en->setChoices(choices);
        p = en;
    } else if (type == "path") {
        p = std::make_shared<ParamPath>(component, id, tinybind::booleanAttribute(e, "exists"));
    } else if (type == "url") {
        p = std::make_shared<ParamUrl>(component, id);
    } else {
        throw error(error::C_REPOSITORY, 1, 1, 3) << "Unsupported 'setting type' in config: " << type;
    }

    p->setLocalizedTexts(name, description, errorMessage);

    // An empty value or "regular" leaves the behaviour the object was made with. The choice
    // matters later, as ParamFileSaver keeps only REGULAR values for the next run.
    const std::string behaviour = attr("behaviour");
    if (behaviour == "secure") {
        p->setBehaviour(Param::SECURE);
    } else if (behaviour == "detectable") {
        p->setBehaviour(Param::DETECTABLE);
        // Required by the catalog's format, though nothing reads a value
        // through it; its "lock" attribute locks nothing either.
        tinybind::requiredChild(e, "read-setting-value");
    } else if (!behaviour.empty() && behaviour != "regular") {
        throw error(error::C_REPOSITORY, 1, 1, 3) << "Unsupported attribute 'behaviour' value " << behaviour;
    }

    // The attribute is tested on the node itself, so default-value="" still sets an empty default,
    // while a missing attribute sets none. A default the object already has is kept.
    if (e.node->Attribute("default-value") && !p->hasDefault()) p->setDefault(attr("default-value"));
    return p;
}

std::string ParamManager::get_localized_text_from_subnode(const element& e, const std::string& childName) {
    std::string language = Messages().getLocale();
    // "de_DE.UTF-8" becomes "de_DE"; without a dot, find gives npos and the whole name is kept.
    language = language.substr(0, language.find('.'));
    Log(3) << "DEBUG: ParamManager::get_localized_text_from_subnode. Find for lang=" << language;
    // The first child fills in for a language the catalog has no text for;
    // a child in the exact language wins, the last one when there are several.
    std::string result;
    for (child_iterator c(e, childName), end; c != end; ++c) {
        // result is also empty after a child with an empty text, so the next child then fills in
        // whatever its language. With no such child at all, the caller gets an empty string.
        if (result.empty() || optionalAttribute(*c, "lang") == language) result = tinybind::elementText(*c);
    }
    return result;
}
