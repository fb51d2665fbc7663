// ComponentManager, resolution: completing a change set with what the
// relations between components demand, finding the conflict that is left,
// applying a resolved change set, and the components that package
// resolution adds or removes.
#include "installer/components/ComponentManager.h"

#include <deque>
#include <map>
#include <set>
#include <vector>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/checked_pointer.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "installer/components/CdComponent.h"
#include "installer/components/CdRadioGroup.h"
#include "installer/components/ComponentsChangeset.h"
#include "installer/components/MarkSpecifiedNamesComponents.h"

namespace {

// Every component that can change and has no entry yet is a candidate.
class Candidates : public ComponentManager::Visitor {
public:
    explicit Candidates(const ComponentsChangeset* cs) : cs_(cs) {}
    void visit(CdComponent& c) override {
        // Entries the caller already requested are left out, so candidateRules cannot overturn
        // them; requests that contradict each other surface in checkConflicts instead.
        if (c.getInstallMode() != CdComponent::MODE_ERROR && !cs_->hasEntry(&c)) flags[&c] = true;
    }
    std::map<const CdComponent*, bool, CdComponentOrder> flags;

private:
    const ComponentsChangeset* cs_;
};

// Works outward from the requested entries: a queued component is compared with the remaining
// candidates, and whatever gets marked is queued in turn. If A is to be installed, A depends on B
// and B on C, both absent, then A marks B, B marks C, and the queue runs dry. An instance serves
// one run, since conflict_ and initial_ are not reset.
class Resolver {
public:
    explicit Resolver(ComponentsChangeset* cs) : cs_(cs) {}

    bool run(const ComponentManager& manager) {
        Candidates candidates(&*cs_);
        manager.accept(candidates);
        candidates_.swap(candidates.flags);
        Log(3) << "DEBUG: ComponentManager::resolveComponents() before resolve: " << *cs_;

        for (const auto& entry : cs_->getRequestModes()) {
            queue_.push_back(entry.first);
            initial_.insert(entry.first);
            cs_->addExplicit(entry.first->getName());
        }
        while (!queue_.empty()) {
            const CdComponent* x = queue_.front();
            radioGroupRule(x);
            candidateRules(x);
            queue_.pop_front();
        }
        // Has to wait for the empty queue: a pair that clashes halfway through may still be
        // settled by a later mark.
        checkConflicts();
        Log(3) << "DEBUG: ComponentManager::resolveComponents() after resolve: " << *cs_ << "; resolution "
               << (conflict_ ? "resulted in conflicts" : "succeeded");
        return !conflict_;
    }

private:
    void mark(const CdComponent* c, request_mode_t mode, bool explicitName) {
        cs_->mark(c, mode, explicitName);
        queue_.push_back(c);
    }

    // One member of a radio group to be installed pushes the others out.
    void radioGroupRule(const CdComponent* x) {
        const CdRadioGroup* group = x->getRadioGroup().get();
        if (!group || !cs_->willBeInstalled(x)) return;
        for (const auto& member : group->getMembers()) {
            const CdComponent* m = member.get();
            if (m == x) continue;
            // m->willBeInstalled() asks the component itself, not the change set. The name
            // therefore counts as explicit unless m was going to be installed and x was itself
            // pulled in by a rule rather than requested.
            const bool explicitName = !m->willBeInstalled() || initial_.count(x) != 0;
            mark(m, REQ_REMOVE, explicitName);
            auto it = candidates_.find(m);
            // Happens before candidateRules(x) runs, so that pass cannot give the ousted member a
            // second mode.
            if (it != candidates_.end()) it->second = false;
        }
    }

    // The first rule that holds for a candidate decides its mode; it then
    // stops being a candidate, so every candidate is marked at most once.
    void candidateRules(const CdComponent* x) {
        const ComponentsChangeset& cs = *cs_;
        for (auto& candidate : candidates_) {
            if (!candidate.second) continue;
            const CdComponent* k = candidate.first;
            // x stands and k gives way. A k that clashes with x is removed; a new k held back by
            // an old x is left as it is if it was an upgrade, otherwise removed; an old k holding
            // back a new x is installed, as is an absent k that x depends on; a k that depends on
            // an absent x is removed.
            request_mode_t mode = REQ_UNSPECIFIED;
            if (cs.willBeInstalled(x) && x->conflictsWith(*k, &cs) && cs.willBeInstalled(k))
                mode = REQ_REMOVE;
            else if (cs.willBeInstalledOlder(x) && k->isHeldBackBy(*x, &cs) && cs.willBeInstalledNew(k))
                mode = k->getInstallMode() == CdComponent::MODE_UPGRADE ? REQ_LEAVE : REQ_REMOVE;
            else if (cs.willBeInstalledNew(x) && x->isHeldBackBy(*k, &cs) && cs.willBeInstalledOlder(k))
                mode = REQ_INSTALL;
            else if (cs.willBeInstalled(x) && x->dependsOn(*k, &cs) && cs.willBeNotInstalled(k))
                mode = REQ_INSTALL;
            else if (cs.willBeNotInstalled(x) && k->dependsOn(*x, &cs) && cs.willBeInstalled(k))
                mode = REQ_REMOVE;
            if (mode == REQ_UNSPECIFIED) continue;
            candidate.second = false;
            // Takes effect at once: the candidates after k in this same pass are judged against a
            // change set that already holds its new mode.
            mark(k, mode, false);
        }
    }

    // One change-set entry with its outcome, looked up once: the conflict
    // check pairs every entry with every other.
    struct Entry {
        const CdComponent* component;
        bool installed;
        bool notInstalled;
    };

    // Every relation needs one side installed and the other not, or both
    // installed: the outcomes decide before the relations are looked at.
    bool conflicting(const Entry& a, const Entry& b) const {
        const ComponentsChangeset& cs = *cs_;
        if (a.installed && b.notInstalled && a.component->dependsOn(*b.component, &cs)) return true;
        if (b.installed && a.notInstalled && b.component->dependsOn(*a.component, &cs)) return true;
        if (!a.installed || !b.installed) return false;
        // Asked in one direction only; checkConflicts passes each pair in both orders, which
        // covers the other.
        if (a.component->conflictsWith(*b.component, &cs)) return true;
        const CdRadioGroup* group = a.component->getRadioGroup().get();
        return group && group == b.component->getRadioGroup().get();
    }

    // Clashes can remain because requested entries are not candidates: with A requested for
    // install and B, which A depends on, requested for removal, candidateRules changes neither.
    // The first pair found ends the search, so one run records just two names.
    void checkConflicts() {
        std::vector<Entry> entries;
        for (const auto& e : cs_->getRequestModes())
            entries.push_back({e.first, cs_->willBeInstalled(e.first), cs_->willBeNotInstalled(e.first)});
        for (const Entry& a : entries) {
            for (const Entry& b : entries) {
                if (a.component == b.component || !conflicting(a, b)) continue;
                conflict_ = true;
                cs_->addConflicting(a.component->getName());
                cs_->addConflicting(b.component->getName());
                logConflict(a.component, b.component);
                return;
            }
        }
    }

    void logConflict(const CdComponent* a, const CdComponent* b) const {
        const ComponentsChangeset& cs = *cs_;
        // initial_ cannot be empty here: a conflict needs entries, and entries exist only as
        // requests or as marks that spread from them. The first element is the lowest in
        // CdComponentOrder, not necessarily the first one requested.
        const CdComponent* first = *initial_.begin();
        Log line(2);
        line << "Warning: found inter-component dependencies conflict between " << "'" << a->getName()
             << "' (will be installed: " << (cs.willBeInstalled(a) ? 1 : 0)
             << ", request = " << request_mode_name(cs.getRequestMode(a)) << ") and " << "'" << b->getName()
             << "' (will be installed: " << (cs.willBeInstalled(b) ? 1 : 0)
             << ", request = " << request_mode_name(cs.getRequestMode(b)) << ") "
             << "while trying to resolve " << request_mode_name(cs.getRequestMode(first)) << " of component '"
             << first->getName() << "'";
        if (initial_.size() >= 2) line << " and " << static_cast<std::int64_t>(initial_.size() - 1) << " more change(s)";
    }

    checked_pointer<ComponentsChangeset> cs_;
    bool conflict_ = false;
    std::deque<const CdComponent*> queue_;
    // A flag is cleared instead of the element being erased, because candidateRules clears it
    // while iterating over this map.
    std::map<const CdComponent*, bool, CdComponentOrder> candidates_;
    std::set<const CdComponent*, CdComponentOrder> initial_;
};

std::string logFileAdvice() { return "Check '" + Log::file_path() + "' for more details."; }

}  // namespace

// Only completes the change set; applying it is a separate step. On false the set still holds the
// marks added on the way, besides the conflicting names.
bool ComponentManager::resolveComponents(ComponentsChangeset* cs) const {
    return Resolver(cs).run(*this);
}

void ComponentManager::applyChangeset(const ComponentsChangeset& cs) {
    if (cs.empty()) return;
    // Each product's entries are applied under that product: a change set
    // may span products (an upgrade of everything does).
    std::vector<std::string> products;
    std::map<std::string, std::map<request_mode_t, std::vector<std::string>>> names;
    for (const auto& entry : cs.getRequestModes()) {
        const std::string product = entry.first->getProductName();
        // Has to precede the insertion below, which creates the product's key; products thus lists
        // each product once, in order of first appearance.
        if (!names.count(product)) products.push_back(product);
        names[product][entry.second].push_back(entry.first->getName());
    }
    // Mode is the outer loop, so removals in all products come before the first install. With A to
    // install in one product and B to remove in another, B is marked first even if A's product was
    // listed first. Entries with a mode outside this list are not applied.
    for (request_mode_t mode : {REQ_REMOVE, REQ_INSTALL, REQ_LEAVE})
        for (const std::string& product : products) {
            const auto& byMode = names[product];
            auto it = byMode.find(mode);
            if (it == byMode.end()) continue;
            MarkSpecifiedNamesComponents mark(this, product, it->second, mode);
            accept(mark);
        }
}

void ComponentManager::resolveAndApply(ComponentsChangeset* cs) {
    if (!resolveComponents(cs))
        throw error(error::C_DEPENDENCIES, error::R_NONE, error::S_STABLE, error::SP_MAYBE)
            << "Unable to resolve components request mode changeset due to inter-component dependencies. "
            << "You possibly need to remove some of the conflicting components. " << logFileAdvice();
    applyChangeset(*cs);
}

// Wraps one request in a change set of its own, so whatever the component's relations demand is
// applied along with it. When resolution fails, the throw comes before anything is applied.
void ComponentManager::changeComponentState(CdComponent* component, request_mode_t mode) {
    if (!component) throw CD_INTERNAL_ERROR();
    ComponentsChangeset cs;
    cs.mark(component, mode);
    if (!resolveComponents(&cs))
        throw error(error::C_DEPENDENCIES, error::R_NONE, error::S_STABLE, error::SP_MAYBE)
            << boost::format("Unable to change state for %s due to inter-component dependencies. ") %
                   component->getFullName()
            << logFileAdvice();
    applyChangeset(cs);
}
