// The settings manager: its life as the current manager, the walk over the
// settings, loading values, reference substitution and the counts that tell
// the front ends whether there is anything to ask. Creation from the catalog
// is in ParamManagerXml.cpp, the files in ParamManagerFiles.cpp.
#include "installer/components/ParamManager.h"

#include <functional>
#include <set>

#include <unistd.h>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "installer/components/CdComponent.h"
#include "installer/components/Param.h"
#include "installer/components/ParamHidden.h"
#include "installer/components/ParamStatic.h"
#include "installer/components/SubParams.h"

namespace {

ParamManager* g_current = nullptr;

using lookup_t = std::function<bool(const std::string& name, std::string& value)>;

// Replaces each "[name]" that the lookup knows by its value. The scan goes on
// from the last inserted character, so a value ending in "[" may open a
// reference with the text that follows it.
void scan(std::string& text, const lookup_t& lookup) {
    std::string::size_type pos = 0;
    for (;;) {
        const auto open = text.find('[', pos);
        if (open == std::string::npos) return;
        const auto close = text.find(']', open);
        if (close == std::string::npos) return;
        std::string value;
        if (lookup(text.substr(open + 1, close - open - 1), value)) {
            text.replace(open, close - open + 1, value);
            pos = value.empty() ? open : open + value.size() - 1;
        } else {
            pos = close;
        }
    }
}

// The catalog's locale as the products name languages: "pt_BR.UTF-8" gives
// "pt-BR"; "ar" and "C" stay as they are.
std::string localeVariable() {
    std::string locale = Messages().getLocale();
    locale = locale.substr(0, locale.find('.'));
    if (locale.size() > 3 && locale[2] == '_') locale[2] = '-';
    return locale;
}

}  // namespace

ParamManager::ParamManager() : ParamManager(std::string()) {}

ParamManager::ParamManager(const std::string& optionsFile) : optionsFile_(optionsFile), owner_pid_(::getpid()) {
    g_current = this;
}

ParamManager::~ParamManager() {
    saveOptionsFile();
    removeExportedFiles();
    if (g_current == this) g_current = nullptr;
}

ParamManager* ParamManager::current() { return g_current; }

void ParamManager::accept(Visitor& visitor, const std::shared_ptr<Param>& start, bool skip) {
    bool started = !start;
    visitor.begin();
    for (const auto& p : settings_) {
        if (skip && (p->isOwnerNotInstalled() || p->is_readonly())) continue;
        if (p == start) started = true;
        visitOne(visitor, p, start, started);
    }
    visitor.finish();
}

void ParamManager::visitOne(Visitor& visitor, const std::shared_ptr<Param>& param,
                            const std::shared_ptr<Param>& start, bool& started) {
    if (started) visitor.visit(param);
    auto sub = std::dynamic_pointer_cast<SubParams>(param);
    if (!sub) return;
    if (started) visitor.enterSubParams(sub);
    // Branches are chosen after the visit: a value the visitor just set
    // decides which nested settings come next.
    std::vector<std::string> branches;
    if (sub->isDefault())
        branches = sub->getBranchNames();
    else if (sub->hasBranch(sub->getValue()))
        branches.push_back(sub->getValue());
    for (const auto& b : branches) {
        if (started) visitor.enterBranch(sub, b);
        for (const auto& child : sub->getBranch(b)) {
            if (child == start) started = true;
            visitOne(visitor, child, start, started);
        }
        if (started) visitor.leaveBranch(sub, b);
    }
    if (started) visitor.leaveSubParams(sub);
}

void ParamManager::loadValues(const values_t& values) {
    std::ostringstream errors;
    ParamLoader loader(values, errors);
    accept(loader);
    if (!errors.str().empty()) throw error(error::C_USER, 1, 1, 1) << errors.str();
}

void ParamManager::ParamLoader::visit(const std::shared_ptr<Param>& param) {
    Log(3) << "ParamManager::ParamLoader::visit: entry";
    if (std::dynamic_pointer_cast<ParamStatic>(param) || std::dynamic_pointer_cast<ParamHidden>(param)) return;
    const std::string product = param->firstComponent().getProductName();
    if (product.empty()) throw CD_INTERNAL_ERROR();
    auto p = values_.find(product);
    if (p == values_.end()) return;
    auto v = p->second.find(param->getId());
    if (v == p->second.end()) return;
    const std::string& value = v->second;
    // A secret's value is left out of the line.
    if (param->is_readonly()) {
        Log log(2);
        log << "DEBUG: ParamLoader: skip of set read-only option: [" << product << "][" << param->getId() << "]=";
        if (!param->isSecret()) log << value;
        return;
    }
    {
        Log log(2);
        log << "DEBUG: ParamLoader: set component from option: [" << product << "][" << param->getId() << "]=";
        if (!param->isSecret()) log << value;
    }
    if (param->setValue(value)) return;
    Log(3) << "DEBUG: ParamLoader: Set param error: " << param->getErrorMessage();
    errors_ << param->refusedValueText() << " : " << param->getErrorMessage() << "\n";
}

void substitute_global_vars(std::string& text) {
    const std::string locale = localeVariable();
    scan(text, [&](const std::string& name, std::string& value) {
        if (name != "LOCALE") return false;
        value = locale;
        return true;
    });
}

void ParamManager::substituteParams(std::string& text) {
    substitute_global_vars(text);
    scan(text, [this](const std::string& name, std::string& value) {
        for (const auto& p : settings_) {
            if (p->getId() == name) {
                value = p->getValueOrDefault();
                return true;
            }
        }
        return false;
    });
}

std::string substitute_params(const std::string& text) {
    std::string result = text;
    if (ParamManager* m = ParamManager::current()) m->substituteParams(result);
    return result;
}

bool ParamManager::isEditable(const Param& param) const {
    return !param.is_readonly() && !param.isOwnerNotInstalled();
}

int ParamManager::countComponentsWithEditableParams() {
    std::set<const CdComponent*> owners;
    for (const auto& p : settings_) {
        if (!isEditable(*p)) continue;
        for (const auto& o : p->getOwners()) owners.insert(o.get());
    }
    return static_cast<int>(owners.size());
}

int ParamManager::countComponentsWithAllParamsSet() {
    // A component counts when it has a set editable setting and fewer unset
    // ones than one per hundred set ones.
    std::map<const CdComponent*, long> score;
    for (const auto& p : settings_) {
        if (!isEditable(*p)) continue;
        const long delta = p->isSet() ? 1 : -100;
        for (const auto& o : p->getOwners()) score[o.get()] += delta;
    }
    int n = 0;
    for (const auto& s : score)
        if (s.second > 0) ++n;
    return n;
}
