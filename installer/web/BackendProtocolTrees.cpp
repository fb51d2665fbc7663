// The answers that are trees of the installer's models: the releases list
// of the catalog, the component tree, the implied changes and conflicts of
// a component selection, and the settings tree (the walkers are in
// ComponentSender.cpp and ParamSender.cpp).
#include <memory>
#include <string>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/ComponentsChangeset.h"
#include "installer/components/InstTypes.h"
#include "installer/web/BackendProtocolSenders.h"

namespace {

// The release element of the releases list, without its installation
// types.
TiXmlElement releaseElement(const Release& r) {
    TiXmlElement e("release");
    e.SetAttribute("id", r.id);
    e.SetAttribute("version", r.version.toString());
    e.SetAttribute("name", r.name);
    e.SetAttribute("codename", r.codename);
    if (r.isShownIn(Release::HIDE_WEB, false)) e.SetAttribute("display_tag", r.getDisplayTag());
    if (r.selected) e.SetAttribute("selected", "true");
    e.SetAttribute("action", r.getActionName());
    // Both the count and uninstall_support are written only for a current release, so their
    // absence does not mean zero components or no support.
    if (r.isCurrent()) {
        e.SetAttribute("num_of_not_installed_components", std::to_string(r.not_installed_components.size()));
        // One build with uninstall support is enough, so the loop stops at the first. Null entries
        // in builds are passed over, and with no such build the attribute is left out instead of
        // being written as "false".
        for (const std::shared_ptr<Build>& b : r.builds) {
            if (b && b->uninstall_support) {
                e.SetAttribute("uninstall_support", "true");
                break;
            }
        }
    }
    const std::string details = r.getDetailsUrl();
    if (!details.empty()) e.SetAttribute("details_url", details);
    return e;
}

// Builds the product element without its releases, which the caller adds. Optional facts are shown
// by absence: with no installed version there is no current_version, an unselected product has no
// selected attribute, and an empty product_site gives no child element.
TiXmlElement productElement(const BuildManager& catalog, const Product& p) {
    TiXmlElement e("product");
    e.SetAttribute("name", p.name);
    e.SetAttribute("id", p.id);
    const std::string installed = catalog.getInstalledVersion(p.id);
    if (!installed.empty()) e.SetAttribute("current_version", installed);
    if (catalog.isProductSelected(p.id)) e.SetAttribute("selected", "true");
    if (!p.product_site.empty()) {
        TiXmlElement site("product_site");
        site.SetAttribute("src", p.product_site);
        e.InsertEndChild(site);
    }
    return e;
}

}  // namespace

// Grouping compares each release only with the one before it, so it relies on the catalog keeping
// a product's releases together. Releases of products A, A, B, A would give three product
// elements: A, B and A again.
void BackendProtocol::sendReleasesList(const BuildManager& catalog, const ComponentManager* components,
                                       bool feedbackUndefined, const Opsys& os) {
    rootElement();
    TiXmlElement products("products");
    // Consecutive releases of one product make one `product`; it joins the
    // list when the next product starts, or at the end.
    std::unique_ptr<TiXmlElement> product;
    // Kept apart from the product until finish runs, because InsertEndChild stores a copy:
    // releases added here after that insertion would not reach the answer.
    std::unique_ptr<TiXmlElement> releases;
    std::string current;
    const auto finish = [&] {
        // Nothing has been started before the first release, nor at the end when the catalog is
        // empty; the answer then holds an empty products element.
        if (!product) return;
        product->InsertEndChild(*releases);
        products.InsertEndChild(*product);
    };
    for (const std::shared_ptr<Release>& r : catalog.releases()) {
        if (!r->prod()) throw CD_INTERNAL_ERROR();
        // The null test is needed for the first release: current starts empty and would match a
        // product whose id is empty, leaving releases unset.
        if (!product || r->prod()->id != current) {
            finish();
            current = r->prod()->id;
            product.reset(new TiXmlElement(productElement(catalog, *r->prod())));
            releases.reset(new TiXmlElement("releases"));
        }
        // Tested after the product has been started, so a product without any usable build is
        // still listed, with an empty releases element.
        if (!r->hasUsableBuild(os)) continue;
        TiXmlElement release = releaseElement(*r);
        if (components && r->selected) {
            // A failure here costs only this release. The continue skips its insertion, and the
            // rest of the list is still sent.
            try {
                appendReleaseInstallTypes(release, *r, *components);
            } catch (const error& e) {
                Log(0) << "Can't get installation types for " << r->id << "\n: " << e.message();
                continue;
            }
        }
        releases->InsertEndChild(release);
    }
    // The loop closes a product only when the next one starts, so the last one is closed here.
    finish();
    if (feedbackUndefined) products.SetAttribute("customer_feedback_required", "true");
    append(products);
}

// Adds installation_types only when the product is found and has at least one type, so the element
// is never sent empty. The types are gathered in a local element and attached last; a type without
// a name throws before the release element has been changed.
void BackendProtocol::appendReleaseInstallTypes(TiXmlElement& releaseElement, const Release& release,
                                                const ComponentManager& components) {
    if (!release.prod()) throw CD_INTERNAL_ERROR();
    const auto found = InstTypes::findProduct(components, release.prod()->id);
    // The order of the tests matters: the iterator must be known not to be the end before it is
    // read, and the pointer it yields not null before its types are looked at.
    if (found == components.getInstTypes().end() || !*found || (*found)->types.empty()) return;
    Log(3) << "DEBUG: BackendProtocol::appendReleaseInstallTypes: release " << release.name
           << " has filled in installation types, appending them to response.";
    TiXmlElement types("installation_types");
    for (const InstTypes::InstallType& t : (*found)->types) {
        if (t.names.empty()) throw CD_INTERNAL_ERROR();
        TiXmlElement type("type");
        type.SetAttribute("name", t.names.front());
        type.SetAttribute("description", t.description);
        types.InsertEndChild(type);
    }
    releaseElement.InsertEndChild(types);
}

void BackendProtocol::sendComponents(const ComponentManager& components,
                                     const std::vector<std::string>& leftOut, const ComponentsChangeset* cs) {
    {
        Log log(3);
        log << "DEBUG: BackendProtocol::sendComponents: show_prod_ids:";
        for (const std::string& id : leftOut) log << " '" << id << "'";
    }
    TiXmlElement* root = rootElement().node;
    // Must come before the walk: the sender looks up products under root when it places a node
    // outside any group, and that lookup throws if the element is missing.
    appendNew("products");
    // The sender's constructor throws on a null changeset, so current must yield a real one even
    // where cs is null.
    ComponentSender sender(root, ComponentsChangeset::current(cs), leftOut);
    components.accept(sender);
}

// Works in two passes into one list: first the requested changes that are not explicit, then a
// walk over the components for conflicts. The passes do not check each other, so a component that
// is both implied and conflicting appears twice, for instance once as "install" and once as
// "conflict".
void BackendProtocol::sendComponentsDependenciesInfo(const ComponentManager& components,
                                                     const ComponentsChangeset& cs) {
    class ConflictingComponentsCollector : public ComponentManager::Visitor {
    public:
        ConflictingComponentsCollector(TiXmlElement& info, const ComponentsChangeset& cs)
            : info_(info), cs_(cs) {}
        void visit(CdComponent& c) override {
            if (cs_.isConflicting(&c)) add(info_, c, "conflict");
        }
        // Static so that the loop over the request modes can use it without a collector, which
        // gives both passes the same element layout.
        static void add(TiXmlElement& info, const CdComponent& c, const char* type) {
            TiXmlElement e("component");
            e.SetAttribute("id", c.getName());
            e.SetAttribute("description", c.getDescription());
            e.SetAttribute("type", type);
            info.InsertEndChild(e);
        }

    private:
        TiXmlElement& info_;
        const ComponentsChangeset& cs_;
    };

    setStatus("warning");
    TiXmlElement info("dependencies_info");
    for (const auto& entry : cs.getRequestModes()) {
        const CdComponent* c = entry.first;
        if (!c) throw CD_INTERNAL_ERROR();
        // Explicit requests are left out of this pass only; the conflict walk below reports them
        // too.
        if (cs.isExplicit(c)) continue;
        // Modes other than these two add nothing. A removal is checked against the changeset's
        // mark: a REQ_REMOVE entry for which isMarkedForRemove gives false is reported as
        // "denied-remove", not "remove".
        if (entry.second == REQ_INSTALL)
            ConflictingComponentsCollector::add(info, *c, "install");
        else if (entry.second == REQ_REMOVE)
            ConflictingComponentsCollector::add(info, *c,
                                                cs.isMarkedForRemove(c, true) ? "remove" : "denied-remove");
    }
    ConflictingComponentsCollector collector(info, cs);
    components.accept(collector);
    append(info);
}

void BackendProtocol::sendComponentParams(ParamManager& params) {
    Log(3) << "DEBUG: BackendProtocol::sendComponentParams entry";
    // Constructing the sender already appends products, so the answer has that element even when
    // the walk meets no setting.
    ParamSender sender(*this);
    params.accept(sender, nullptr, true);
}
