// The selector words of the command grammar. The grammar stores them
// unread, because a word's meaning depends on the catalog: it is a product
// id, a release tier, a release id or a release version, whichever the
// loaded catalog knows it as. Once the catalog is read and the release states
// are known, they are classified here and the command decides what the run
// does.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/program_options/variables_map.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/options/Options.h"
#include "installer/options/RcFile.h"

namespace po = boost::program_options;

namespace {

// Gives each selector word its meaning and turns the command into actions and requests.
// interpretSelectors gathers the valid words from the catalog, puts each selector into exactly one
// class and stores the result in productId, releaseId, version and the tier filter. It then calls
// the selectFor function that matches the command, which reads those shared fields together with
// parsedOptions and fills in the action, product modes and release requests. Validation comes
// last, on the finished choice. Users' mistakes are thrown as errors, and fields set before the
// throw keep their new values.
typedef std::set<std::string> names_set;

// A switch that the command line itself turned on; a value that only came
// from a default (the rc file's, for one) does not count.
bool optionGiven(const po::variables_map& vm, const char* name) {
    // An option that was not stored is missing from the map, and this counts as not given.
    auto it = vm.find(name);
    return it != vm.end() && !it->second.empty() && !it->second.defaulted();
}

// The order matters: switchOn is asked only about an option that is present, holds a value and did
// not come from a default.
bool switchGiven(const po::variables_map& vm, const char* name) { return optionGiven(vm, name) && switchOn(vm, name); }

// Each member gets a leading space, so a and b give " 'a' 'b'" and an empty container gives an
// empty string. Used for the log lines.
template <class Container>
std::string quotedMembers(const Container& names) {
    std::string out;
    for (const std::string& n : names) out += " '" + n + "'";
    return out;
}

// Separators go between members only: a and b give "a, b". Used for the lists in error messages.
template <class Container>
std::string joined(const Container& names) {
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

// The ids in their first order, each once: a product with two current
// releases is still one product.
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
    // Callers test whether the result has exactly one member, so a repeated id must not count
    // twice: a, b, a gives a, b.
    std::vector<std::string> out;
    for (const std::string& id : ids)
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    return out;
}

}  // namespace

// Needs a loaded catalog, since a word that matches nothing in it is an error. Without selectors
// the fields keep what they held before, and the command still chooses its action from them.
void Options::interpretSelectors(const BuildManager& catalog) {
    names_set prodIds, tags, relIds, versions;
    for (const std::shared_ptr<Release>& r : catalog.releases()) {
        prodIds.insert(r->prod()->id);
        relIds.insert(r->id);
        versions.insert(r->version.getVersion());
        // A release without tags is in the tier "stable", as the tier
        // filter treats it.
        bool tagged = false;
        // Empty tag names neither become valid words nor count as a tag, so a release that has
        // nothing else falls under "stable".
        for (const std::string& t : r->tags.names()) {
            if (t.empty()) continue;
            tags.insert(t);
            tagged = true;
        }
        if (!tagged) tags.insert("stable");
    }
    Log(3) << "Options::interpretSelectors(): \n"
           << "valid product ids:" << quotedMembers(prodIds) << "\n"
           << "valid tags (tiers):" << quotedMembers(tags) << "\n"
           << "valid release ids:" << quotedMembers(relIds) << "\n"
           << "valid versions:" << quotedMembers(versions);

    std::vector<std::string> selProdIds, selTags, selRelIds, selVersions;
    for (const std::string& word : selectors) {
        const bool isProd = prodIds.count(word) != 0;
        // "all" is a tier word even though no release needs to carry it as a tag.
        const bool isTag = word == "all" || tags.count(word) != 0;
        const bool isRel = relIds.count(word) != 0;
        const bool isVer = versions.count(word) != 0;
        // Counts the classes that know the word. A product id that is also some release's tag
        // gives 2 and is refused as ambiguous instead of being settled by a hidden priority.
        const int classes = int(isProd) + int(isTag) + int(isRel) + int(isVer);
        if (classes == 0)
            throw error::userError() << rcfile::text(msgkey::err_opt_selector_no_match, word)
                                     << rcfile::text(msgkey::err_opt_selector_use_list, word);
        // Past this check exactly one flag is true, so the order of the tests in the conditional
        // below has no effect on the result.
        if (classes > 1)
            throw error::userError() << rcfile::text(msgkey::err_opt_selector_ambigous, word)
                                     << rcfile::text(msgkey::err_opt_selector_use_list, word);
        (isProd ? selProdIds : isTag ? selTags : isRel ? selRelIds : selVersions).push_back(word);
    }
    Log(3) << "Options::interpretSelectors(): classified selectors: "
           << "prod_ids = (" << quotedMembers(selProdIds) << "), tags = (" << quotedMembers(selTags) << "), "
           << "rel_ids = (" << quotedMembers(selRelIds) << "), versions = (" << quotedMembers(selVersions) << ")";

    // The lists keep repeated words, so the same product id given twice is refused as well. Tiers
    // have no such limit, because several of them can form one filter.
    if (selProdIds.size() > 1)
        throw error::userError() << rcfile::text(msgkey::err_opt_selector_multiple_prod_ids,
                                                 joined(selProdIds))
                                 << msg(msgkey::err_opt_selector_only_one);
    if (selRelIds.size() > 1)
        throw error::userError() << rcfile::text(msgkey::err_opt_selector_multiple_rel_ids, joined(selRelIds))
                                 << msg(msgkey::err_opt_selector_only_one);
    if (selVersions.size() > 1)
        throw error::userError() << rcfile::text(msgkey::err_opt_selector_multiple_versions,
                                                 joined(selVersions))
                                 << msg(msgkey::err_opt_selector_only_one);
    // Both words name a release, and the pair is refused even when they would agree. A product id
    // may stand beside either one.
    if (!selRelIds.empty() && !selVersions.empty())
        throw error::userError() << rcfile::text(msgkey::err_opt_selector_rel_id_and_version,
                                                 selRelIds.front(), selVersions.front())
                                 << msg(msgkey::err_opt_selector_only_one);

    // A field is replaced only when a word of its class was given; otherwise an earlier value
    // stays.
    if (!selProdIds.empty()) productId = selProdIds.front();
    if (!selRelIds.empty()) releaseId = selRelIds.front();
    if (!selVersions.empty()) version = selVersions.front();
    Log(3) << "Options::interpretSelectors(): "
           << "prod_id_selector=" << productId << ", "
           << "rel_id_selector=" << releaseId << ", "
           << "version_selector=" << version;

    // "all" wins over other tier words on the same line: "all" with "stable" passes the empty
    // filter. Without a tier word the filter is left alone.
    if (std::find(selTags.begin(), selTags.end(), "all") != selTags.end())
        setReleaseTiers("");
    else if (!selTags.empty())
        setReleaseTierList(std::list<std::string>(selTags.begin(), selTags.end()));

    // This has to follow the assignments above, because the functions read productId, releaseId,
    // version and the tier state from the object. A command not named here gets no further
    // selection.
    if (command == "list") selectForList(catalog);
    else if (command == "install") selectForInstall(catalog);
    else if (command == "upgrade") selectForUpgrade(catalog);
    else if (command == "update") selectForUpdate(catalog);
    else if (command == "add" || command == "remove") selectForAddRemove(catalog);

    // Runs after the command's function, so that validate sees the action and requests just
    // chosen. Without a command neither step is done here.
    if (!command.empty()) {
        applyWebSecretTiers();
        validate();
    }
}

// The more exact the selection, the deeper the listing: a release or version lists components or
// presets, a product or tier lists releases, and no selection lists products.
void Options::selectForList(const BuildManager& catalog) {
    const char* word = command.c_str();
    if (!releaseId.empty() || !version.empty()) {
        // releaseId is tested again after this call, so a request by id is added only when there
        // is an id to put in it.
        resolveVersion(catalog);
        if (!releaseId.empty()) {
            addReleaseRequest(word, ReleaseRequest::BY_ID, productId, releaseId);
            selectedReleaseIds.push_back(releaseId);
        }
        setAction(word, switchGiven(parsedOptions, "presets") ? ACT_LIST_INST_TYPES : ACT_LIST_COMPONENTS);
        return;
    }
    // Reached only without a release id or version. These switches ask about the contents of one
    // release, so they cannot be answered here.
    if (switchGiven(parsedOptions, "presets") || switchGiven(parsedOptions, "components") ||
        switchGiven(parsedOptions, "options"))
        throw error::userError() << msg(msgkey::err_opt_list_requires_exact_release);

    // A tier without a product lists the default product's releases. With neither, productId stays
    // empty and the products are listed instead.
    if (!releaseTiersDefault && productId.empty()) productId = DEFAULT_PRODUCT;
    if (!productId.empty()) {
        setAction(word, ACT_LIST_RELEASES);
        addReleaseRequest(word, ReleaseRequest::CURRENT, productId, "");
    } else {
        setAction(word, ACT_LIST_PRODUCTS);
    }
}

// Settles the product first, then the release, then what to install, since the requests and
// settings below are all stored under productId.
void Options::selectForInstall(const BuildManager& catalog) {
    const char* word = command.c_str();
    resolveVersion(catalog);
    // A release id alone names its product too; the default product would
    // pair it with a release the product does not have.
    if (productId.empty() && !releaseId.empty())
        if (std::shared_ptr<Release> release = catalog.findRelease(releaseId)) productId = release->prod()->id;
    // Must come after the lookup by release id, which is done only while productId is still empty.
    if (productId.empty()) productId = DEFAULT_PRODUCT;
    if (!releaseId.empty()) {
        addReleaseRequest(word, ReleaseRequest::BY_ID, productId, releaseId);
        selectedReleaseIds.push_back(releaseId);
    } else {
        addReleaseRequest(word, ReleaseRequest::LATEST, productId, "");
    }

    // The first match decides: with a preset given, the "components" option is not read, and
    // "with" and "without" count only beside a preset.
    if (optionGiven(parsedOptions, "preset")) {
        setProductMode(productId, word, ProductRequest::INST_TYPE);
        ProductRequest& request = productRequests[productId];
        request.installationType = parsedOptions["preset"].as<std::string>();
        for (const std::string& c : collectListOption(parsedOptions, "with")) request.componentsToAdd.push_back(c);
        for (const std::string& c : collectListOption(parsedOptions, "without"))
            request.componentsToRemove.push_back(c);
    } else if (optionGiven(parsedOptions, "components")) {
        // In this mode the named components form the request, and no installation type is set
        // here.
        setProductMode(productId, word, ProductRequest::LISTS);
        ProductRequest& request = productRequests[productId];
        for (const std::string& c : collectListOption(parsedOptions, "components"))
            request.componentsToAdd.push_back(c);
    } else {
        // With neither a preset nor components, the installation type is "Custom".
        setProductMode(productId, word, ProductRequest::INST_TYPE);
        productRequests[productId].installationType = "Custom";
    }

    // A setting's value may hold commas: each value is taken whole.
    auto settings = parsedOptions.find("options");
    // The pointer form of any_cast gives null when the stored type differs, so an "options" value
    // that is not a list of strings is passed over without an exception.
    if (settings != parsedOptions.end() && !settings->second.empty())
        if (auto* values = boost::any_cast<std::vector<std::string>>(&settings->second.value()))
            for (const std::string& v : *values) setOption(productId, v);
}

// Installs only when the user named a release, or a product together with a tier or version. A
// product alone lists its releases, and no product lists the products, so a bare "upgrade" changes
// nothing.
void Options::selectForUpgrade(const BuildManager& catalog) {
    const char* word = command.c_str();
    std::string product = productId;
    // The default product is not used here. A single current product is taken as meant; with none
    // or several, product stays empty. The member productId is left unchanged.
    if (product.empty()) {
        const std::vector<std::string> current = distinct(catalog.getCurrentProductIds());
        if (current.size() == 1) product = current.front();
    }

    std::shared_ptr<Release> release;
    // An exact id comes first and needs no product, since the release itself supplies it below. An
    // id or version that finds no release is an error, not a fall back to listing.
    if (!releaseId.empty()) {
        release = catalog.findRelease(releaseId);
        if (!release) throw error::userError() << rcfile::text(msgkey::err_opt_no_rel_id, releaseId);
    } else if (!version.empty() && !product.empty()) {
        release = catalog.findRelease(product, version);
        if (!release)
            throw error::userError() << rcfile::text(msgkey::err_opt_no_rel_for_version_in_prod_id, version,
                                                     product);
    }

    if (release) {
        setAction(word, ACT_INSTALL);
        setProductMode(release->prod()->id, word, ProductRequest::UPGRADE);
        addReleaseRequest(word, ReleaseRequest::BY_ID, release->prod()->id, release->id);
        // The id is taken from the release that was found, so a release chosen by version is
        // requested by id too.
        selectedReleaseIds.push_back(release->id);
    } else if (!releaseTiersDefault && !product.empty()) {
        // A chosen tier without an exact release means the latest release of the product.
        setAction(word, ACT_INSTALL);
        setProductMode(product, word, ProductRequest::UPGRADE);
        addReleaseRequest(word, ReleaseRequest::LATEST, product, "");
    } else if (!product.empty()) {
        // Neither a release nor a tier was chosen, so the product's releases are shown and nothing
        // is installed.
        setAction(word, ACT_LIST_RELEASES);
        addReleaseRequest(word, ReleaseRequest::CURRENT, product, "");
    } else {
        setAction(word, ACT_LIST_PRODUCTS);
    }

    // Comes last because it replaces an action set above. A listing stays a listing, with or
    // without the switch.
    if (switchGiven(parsedOptions, "dry-run") && action == ACT_INSTALL) setAction(word, ACT_DRY_RUN);
}

void Options::selectForUpdate(const BuildManager& catalog) {
    const char* word = command.c_str();
    const bool panelOnly = switchGiven(parsedOptions, "panel-only");
    // Fixes the product before the current products are looked at, so the loop below handles the
    // default product alone. Naming a different product is an error.
    if (panelOnly) {
        if (productId.empty() || productId == DEFAULT_PRODUCT)
            productId = DEFAULT_PRODUCT;
        else
            throw error::userError() << rcfile::text(msgkey::err_opt_panel_only_requires_orvik,
                                                     DEFAULT_PRODUCT, productId);
    }
    // An update stays within the current release, so words that would choose another one are
    // refused.
    if (!version.empty() || !releaseId.empty() || !releaseTiersDefault)
        throw error::userError() << rcfile::text(msgkey::err_opt_only_prod_id_selector, command);

    const std::vector<std::string> current = distinct(catalog.getCurrentProductIds());
    if (productId.empty()) {
        if (current.empty()) throw error::userError() << msg(msgkey::err_opt_no_installed_prods);
        // With several current products productId stays empty, and that makes the next step take
        // all of them. For current products a and b, the loop adds two requests.
        if (current.size() == 1) productId = current.front();
    }

    const std::vector<std::string> products = productId.empty() ? current : std::vector<std::string>{productId};
    for (const std::string& id : products) {
        setProductMode(id, word, ProductRequest::UPGRADE);
        addReleaseRequest(word, ReleaseRequest::CURRENT, id, "");
        // Replaces the whole list of classes with this single entry, where the other requests of
        // the loop keep theirs.
        if (panelOnly) productRequests[id].componentClasses.assign(1, "aspect=panel");
    }
}

// Changes components of one product at its current release. Where update would go through several
// products, this one stops and asks for a product id, because the component list can belong to
// only one.
void Options::selectForAddRemove(const BuildManager& catalog) {
    const char* word = command.c_str();
    if (!version.empty() || !releaseId.empty() || !releaseTiersDefault)
        throw error::userError() << rcfile::text(msgkey::err_opt_only_prod_id_selector, command);

    if (productId.empty()) {
        const std::vector<std::string> current = distinct(catalog.getCurrentProductIds());
        if (current.empty()) throw error::userError() << msg(msgkey::err_opt_no_installed_prods);
        if (current.size() > 1)
            throw error::userError() << rcfile::text(msgkey::err_opt_need_prod_id, joined(current));
        productId = current.front();
    }

    // Comes before the component lists are filled, so the request is already in list mode when
    // they are added.
    setProductMode(productId, word, ProductRequest::LISTS);
    addReleaseRequest(word, ReleaseRequest::CURRENT, productId, "");
    ProductRequest& request = productRequests[productId];
    // One option serves both commands, and the command picks the list that receives it. Testing
    // for "add" alone is enough, because interpretSelectors calls this function just for "add" and
    // "remove".
    for (const std::string& c : collectListOption(parsedOptions, "components"))
        (command == "add" ? request.componentsToAdd : request.componentsToRemove).push_back(c);
}
