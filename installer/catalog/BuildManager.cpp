/*
 * Reads the product catalog into a list of releases and a version-sorted list of addons, then lets
 * callers narrow, select and query that list. Loading happens in the constructors: the catalog
 * names product and addon files, which are fetched and parsed in turn, while a single build file
 * yields one release directly. The later steps share the release list and the marks on its
 * releases. State calculation has to come before the filters and queries that look at installed
 * versions or update modes. Filters shrink the list in place, so queries made afterwards see what
 * is left.
 */
#include "installer/catalog/BuildManager.h"

#include <algorithm>
#include <set>

#include <boost/format.hpp>
#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/system/Opsys.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "installer/catalog/BuildInfFile.h"
#include "installer/download/FileFetcher.h"
#include "installer/catalog/SelfUpgrade.h"

// The product that selectDefaultRelease falls back to when no release is current. It is also named
// in the selection error when the caller gave no product, and its presence picks between two of
// the system messages.
const char* const BuildManager::default_product_id = "orvik";

namespace {

// Paths in a product file are relative to that file's own directory: dir "orvik" and path "a.inf3"
// give "orvik/a.inf3". An empty dir must not add a slash, which would turn the path into an
// absolute one.
std::string inDirectory(const std::string& dir, const std::string& path) {
    return dir.empty() ? path : dir + "/" + path;
}

// Null when the attribute is absent, which differs from present but empty. The text belongs to the
// element, so it must be copied before the document goes away.
const char* attr(const TiXmlElement& e, const char* name) { return e.Attribute(name); }

// The fallback applies to an absent attribute only; one that is present but empty gives an empty
// string.
std::string attrOr(const TiXmlElement& e, const char* name, const std::string& fallback = std::string()) {
    const char* v = e.Attribute(name);
    return v ? std::string(v) : fallback;
}

// Builds the error and leaves the throw to the caller. The message behind the key has to take
// exactly two arguments, file and then position, because boost::format throws on a mismatch.
error missingAttribute(MessageKey key, const std::string& file, const std::string& position) {
    return error::catalogError() << boost::format(msg(key)) % file % position;
}

// Gives the place alone, as in " (row 12, col 5)", with a leading space so that it can follow
// other text.
std::string releasePosition(const TiXmlElement& e) {
    return " (row " + std::to_string(e.Row()) + ", col " + std::to_string(e.Column()) + ")";
}

// Unlike releasePosition this puts the file name inside the brackets as well.
std::string buildPosition(const std::string& file, const TiXmlElement& e) {
    return " (" + file + ": row " + std::to_string(e.Row()) + ", col " + std::to_string(e.Column()) + ")";
}

// Each name brings its own leading space and quotes, so names a and b give " 'a' 'b'" and an empty
// list gives an empty string.
std::string quotedList(const BuildManager::names_t& names) {
    std::string out;
    for (const std::string& n : names) out += " '" + n + "'";
    return out;
}

// Reads the id through the release's product, so every release in the list must have one.
bool productIs(const std::shared_ptr<Release>& r, const std::string& product_id) {
    return r->prod()->id == product_id;
}

}  // namespace

BuildManager::Visitor::~Visitor() = default;

// Empty default for the call that accept makes after the last build of a release.
void BuildManager::Visitor::leaveRelease(const std::shared_ptr<Release>&) {}

// ---------------------------------------------------------------- reading

BuildManager::BuildManager(FileFetcher* fetcher, const std::string& source_filename,
                           const CatalogSettings& settings)
    : settings_(settings) {
    // Checked before the dereference below: a null fetcher is a programming error, reported as an
    // internal one and not as a catalog failure.
    if (!fetcher) throw CD_INTERNAL_ERROR();
    load(*fetcher, source_filename);
}

BuildManager::BuildManager(const FileFetcher* fetcher, const std::string& source_filename,
                           const CatalogSettings& settings)
    : settings_(settings) {
    if (!fetcher) throw CD_INTERNAL_ERROR();
    // load needs a fetcher it may change, so a const one is copied and the copy lives just for
    // this load.
    FileFetcher own(*fetcher);
    load(own, source_filename);
}

// Fetches the catalog, decides by its root element what kind of file it is, and then reads the
// product and addon files it refers to. A build file as catalog refers to none, so both lists stay
// empty and the loops at the end do nothing.
void BuildManager::load(FileFetcher& fetcher, const std::string& source_filename) {
    Log(3) << "BuildManager::BuildManager: source_filename=" << source_filename;

    std::vector<std::string> candidates;
    // Without a given name two default names are tried in this order and the first that can be
    // fetched wins. A given name is the sole candidate, with no falling back to the defaults.
    if (source_filename.empty()) {
        candidates.push_back("products.inf3");
        candidates.push_back("versions.inf3");
    } else {
        candidates.push_back(source_filename);
    }

    std::string catalog;
    std::string failures;
    bool fetched = false;
    for (const std::string& candidate : candidates) {
        try {
            catalog = fetcher.getFile(candidate, std::string(), std::string(), Downloader::catalogLimits());
            fetched = true;
            break;
        } catch (const error& e) {
            if (e.canceled()) throw;  // a stop, not a missing file: no next candidate
            // Failures are collected and not reported at once, since a later candidate may still
            // succeed. They reach the user together when none did.
            failures += "Can't process " + candidate + ": " + e.message() + "\n";
        }
    }
    if (!fetched) throw error::repositoryError() << msg(msgkey::err_read_prodsinfo) << ": " << failures;

    try {
        tinybind::Document doc(catalog);
        // A file that parses but holds no element (a declaration or a
        // comment alone) has no parse failure to tell: name the reason.
        if (!doc.FirstChildElement())
            throw tinybind::err(1, (boost::format(msg(msgkey::err_inf3_root)) % catalog).str());
        TiXmlElement* root = doc.root();
        std::vector<ProductRef> products;
        std::vector<ProductRef> addons;
        const std::string kind = root->ValueStr();
        if (kind == "vendors") {
            // Runs before anything is read from the list, so a demand on the installer version is
            // dealt with before the rest of the file is interpreted.
            BuildInfFile::rootCheck()(*root, settings_.selfUpgradeDisabled);
            parseVendors(tinybind::element(root), products, addons);
        } else if (kind == "product") {
            BuildInfFile::rootCheck()(*root, settings_.selfUpgradeDisabled);
            // A product file can serve as its own catalog. One entry is made up from its root,
            // with the file's base name as reference, so that it passes through the same fetch and
            // parse as a product listed under vendors.
            ProductRef entry;
            entry.id = attrOr(*root, "id");
            entry.name = attrOr(*root, "name");
            entry.hidden_to_install = to_bool(attrOr(*root, "hidden_to_install"));
            entry.reference = fileops::basename(catalog);
            products.push_back(entry);
        } else if (kind == "build" || kind == "build_1") {
            loadSingleBuildFile(catalog);
        } else {
            throw error::catalogError() << "Unsupported config file";
        }

        // The lists are complete before the first of these files is fetched, and products are read
        // in catalog order, which becomes the order of the release list.
        for (const ProductRef& entry : products)
            parseProductFile(entry, fetcher.getFile(entry.reference, std::string(), std::string(), Downloader::catalogLimits()));
        // The fetch is evaluated here, outside parseAddon's own catch blocks. An addon file that
        // cannot be fetched therefore ends the whole load, while one that cannot be parsed is
        // logged and passed over.
        for (const ProductRef& entry : addons)
            parseAddon(entry, fetcher.getFile(entry.reference, std::string(), std::string(), Downloader::catalogLimits()));
    } catch (const tinybind::err& e) {
        // Only failures of the XML layer are wrapped here. Errors already raised as catalog errors
        // by the parsing methods pass through unchanged, with their more exact text.
        throw error::repositoryError() << "Can't parse " << catalog << ": " << e.message;
    }
}

// Sorts the entries of all vendors into two lists without opening the files they refer to. Each
// vendor must have a products child, while elements of an unknown name inside it are skipped.
void BuildManager::parseVendors(const tinybind::element& root, std::vector<ProductRef>& products,
                                std::vector<ProductRef>& addons) {
    if (tinybind::elementName(root) != "vendors") throw tinybind::err(1, "Root element name not match");
    for (tinybind::child_iterator v(root, "vendor"), end; v != end; ++v) {
        tinybind::element list = tinybind::requiredChild(*v, "products");
        for (tinybind::child_iterator c(list), cend; c != cend; ++c) {
            ProductRef entry;
            entry.id = tinybind::optionalAttribute(*c, "id");
            entry.name = tinybind::optionalAttribute(*c, "name");
            entry.reference = tinybind::optionalAttribute(*c, "reference");
            const std::string hidden = tinybind::optionalAttribute(*c, "hidden_to_install");
            const std::string kind = tinybind::elementName(*c);
            // The hidden flag and the incompatibilities are taken over for products only. An addon
            // entry keeps the defaults, and a lazy addon differs from a plain one just by its
            // flag.
            if (kind == "product") {
                entry.hidden_to_install = to_bool(hidden);
                parseIncompatibleWith(entry, *c);
                products.push_back(entry);
            } else if (kind == "addon") {
                addons.push_back(entry);
            } else if (kind == "lazy_addon") {
                entry.lazy = true;
                addons.push_back(entry);
            }
        }
    }
}

// The prod_id is required: an entry without it fails the load, where a silent skip would lose a
// conflict.
void BuildManager::parseIncompatibleWith(ProductRef& entry, const tinybind::element& element) {
    for (tinybind::child_iterator i(element, "incompatible_with"), end; i != end; ++i)
        entry.incompatible_with.push_back(tinybind::requiredAttribute(*i, "prod_id"));
}

void BuildManager::parseProductFile(const ProductRef& entry, const std::string& path) {
    // Remembered for parseRelease and parseBuild, which name this file in their errors. It has to
    // be set before either is called.
    current_file_ = path;
    Log(3) << "Try to read and parse " << path;
    // Declared outside the try because the element pointers used below point into the document.
    // The try covers just the opening, so that a syntax error is reported with the path of this
    // file.
    std::unique_ptr<tinybind::Document> doc;
    try {
        doc.reset(new tinybind::Document(path));
    } catch (const tinybind::err& e) {
        throw error::catalogError() << boost::format(msg(msgkey::err_inf3_parse)) % path % e.message;
    }
    const TiXmlElement* root = doc->RootElement();
    if (!root) throw error::catalogError() << boost::format(msg(msgkey::err_inf3_root)) % path;
    if (root->ValueStr() != "product")
        throw error::catalogError() << boost::format(msg(msgkey::err_inf3_nonprod)) % path;
    // The root's id must be there and not empty, but its value is not used further: the product
    // below takes its id and name from the catalog entry.
    const char* id = attr(*root, "id");
    if (!id || !*id) throw error::catalogError() << boost::format(msg(msgkey::err_inf3_noid)) % path;

    BuildInfFile::rootCheck()(*root, settings_.selfUpgradeDisabled);

    std::shared_ptr<Product> product(new Product(entry.id, entry.name, entry.hidden_to_install));
    // The tinybind wrapper takes a non-const element, hence the cast; the loops below only read
    // through it.
    tinybind::element rootElement(const_cast<TiXmlElement*>(root));
    // Each keypackages element becomes one list of its own, while upgrade and product codes from
    // all of them are joined. Two elements with two and one packages give two lists, not one of
    // three.
    for (tinybind::child_iterator k(rootElement, "keypackages"), end; k != end; ++k) {
        Product::names_t list;
        for (tinybind::child_iterator p(*k, "keypackage"), pend; p != pend; ++p)
            list.push_back(tinybind::elementText(*p));
        product->keypackages().push_back(list);
        for (tinybind::child_iterator u(*k, "upgrade_code"), uend; u != uend; ++u)
            product->upgrade_codes.push_back(tinybind::elementText(*u));
        for (tinybind::child_iterator c(*k, "product_code"), cend; c != cend; ++c)
            product->product_codes.push_back(tinybind::elementText(*c));
    }
    // Tested after all groups are read, as one group without packages may be made good by another.
    if (!product->hasKeyPackages())
        throw error::catalogError() << boost::format(msg(msgkey::err_prod_keypkg)) % path;
    product->incompatible_with = entry.incompatible_with;

    // Child elements whose src attribute goes straight into a product field. A missing element
    // leaves the field alone, and an element without src sets it to an empty string. A further
    // field of this kind needs just another row.
    struct {
        const char* element;
        std::string* field;
    } refs[] = {{"active_icon", &product->active_icon},
                {"disabled_icon", &product->disabled_icon},
                {"product_site", &product->product_site},
                {"kb_article_upgrade_from_not_supported_versions",
                 &product->kb_article_upgrade_from_not_supported_versions}};
    for (auto& ref : refs) {
        if (const TiXmlElement* e = root->FirstChildElement(ref.element)) *ref.field = attrOr(*e, "src");
    }

    // The directory comes from the reference in the catalog and not from the local path, so build
    // paths stay relative to the source and can be fetched from it.
    if (parseReleases(*root, product, fileops::dirname(entry.reference)) == 0)
        throw error::catalogError() << boost::format(msg(msgkey::err_inf3_norel)) % path;
}

// Returns the number of release elements seen, including those parseRelease leaves out for having
// no builds. A product file whose releases are all without builds therefore still counts as having
// releases.
int BuildManager::parseReleases(const TiXmlElement& root, const std::shared_ptr<Product>& product,
                                const std::string& dir) {
    int count = 0;
    for (const TiXmlElement* e = root.FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (e->ValueStr() != "release" && e->ValueStr() != "release_1") continue;
        ++count;
        parseRelease(*e, product, dir);
    }
    return count;
}

void BuildManager::parseRelease(const TiXmlElement& e, const std::shared_ptr<Product>& product,
                                const std::string& dir) {
    const std::string position = releasePosition(e);
    const char* id = attr(e, "id");
    // The required attributes must be present, but an empty value passes. They are tested one at a
    // time so that the error can name the one that is missing.
    if (!id) throw missingAttribute(msgkey::err_inf3_relid, current_file_, position);
    const char* name = attr(e, "name");
    if (!name) throw missingAttribute(msgkey::err_inf3_relname, current_file_, position);
    const std::string codename = attrOr(e, "codename");
    const char* version = attr(e, "version");
    if (!version) throw missingAttribute(msgkey::err_inf3_relver, current_file_, position);
    const char* allowed = attr(e, "upgrade_allowed_from");
    if (!allowed) throw missingAttribute(msgkey::err_inf3_upgalw, current_file_, position);
    const std::string update_from = attrOr(e, "update_from", "0.1.2");

    std::shared_ptr<Release> release(new Release(product, id, name, codename, version, allowed, update_from));
    release->details_url = attrOr(e, "details_url");
    if (const char* tags = attr(e, "tags")) release->tags.parse(tags);
    if (const char* hide = attr(e, "hide_tags")) release->hide_policy = parseHidePolicy(hide);
    release->hqv_api_version = attrOr(e, "hqv_api_version");
    release->dispatcher_api_version = attrOr(e, "dispatcher_api_version");
    if (const TiXmlElement* caution = e.FirstChildElement("caution"))
        release->caution = tinybind::elementText(tinybind::element(const_cast<TiXmlElement*>(caution)), true);

    // A release without builds is logged and never reaches the list. This is not an error, so the
    // other releases of the file are still read.
    if (!e.FirstChildElement("build")) {
        Log(1) << "In release " << release->id << " no builds";
        return;
    }
    for (const TiXmlElement* b = e.FirstChildElement("build"); b; b = b->NextSiblingElement("build"))
        release->addBuild(parseBuild(release, *b, dir));
    parseBestWith(e, release);
    // Stored last, so a release whose builds or compatibility data fail to parse does not get into
    // the list.
    releases_.push_back(release);
}

// Serves releases and addons alike; an addon passes an empty parent. The release name of the
// system is left empty here, and the single build file is the route that fills it.
std::shared_ptr<Build> BuildManager::parseBuild(const std::shared_ptr<Release>& parent, const TiXmlElement& e,
                                                  const std::string& dir) {
    const std::string position = buildPosition(current_file_, e);
    const char* os_name = attr(e, "os_name");
    if (!os_name) throw missingAttribute(msgkey::err_inf3_osname, current_file_, position);
    const char* os_vendor = attr(e, "os_vendor");
    if (!os_vendor) throw missingAttribute(msgkey::err_inf3_vndr, current_file_, position);
    const char* os_version = attr(e, "os_version");
    if (!os_version) throw missingAttribute(msgkey::err_inf3_osver, current_file_, position);
    const char* os_arch = attr(e, "os_arch");
    if (!os_arch) throw missingAttribute(msgkey::err_inf3_osarch, current_file_, position);
    const std::string environment = attrOr(e, "environment");
    const char* config = attr(e, "config");
    if (!config) throw missingAttribute(msgkey::err_inf3_bcfg, current_file_, position);

    std::shared_ptr<Build> build(new Build(parent, os_name, os_vendor, os_version, os_arch, std::string(),
                                             environment, inDirectory(dir, config), attrOr(e, "deprecated")));
    build->base_dir = dir;
    if (const char* patches = attr(e, "patches")) build->patches.push_back(inDirectory(dir, patches));
    return build;
}

// The block is optional, but once present each best_with needs a product id and each version a
// text. An empty one throws, since the pair would match nothing meaningful.
void BuildManager::parseBestWith(const TiXmlElement& e, const std::shared_ptr<Release>& release) {
    const TiXmlElement* info = e.FirstChildElement("compatibility_info");
    if (!info) {
        Log(3) << "parseBestWith: no compatibility info in " << release->name;
        return;
    }
    for (const TiXmlElement* b = info->FirstChildElement("best_with"); b; b = b->NextSiblingElement("best_with")) {
        const std::string product_id = attrOr(*b, "product_id");
        if (product_id.empty()) throw error() << "Empty prod_id in best_with";
        for (const TiXmlElement* v = b->FirstChildElement("version"); v; v = v->NextSiblingElement("version")) {
            const std::string text = tinybind::elementText(tinybind::element(const_cast<TiXmlElement*>(v)));
            if (text.empty()) throw error() << "Empty version in prod_id=" << product_id << " in best_with";
            Log(3) << "parseBestWith: product " << release->name << " best with " << product_id << " " << text;
            // One pair for each version: a product listed with two versions hands in two pairs
            // under the same id.
            release->best_with.insert(std::make_pair(product_id, text));
        }
    }
}

// Turns a list of words into a bit mask. Some words stand for several bits: "cli,web" gives 1 | 2
// = 3, the same as "interactive", and "inanycase" is 256 + 512 + 1024 = 1792.
unsigned BuildManager::parseHidePolicy(const std::string& text) {
    static const struct {
        const char* word;
        unsigned value;
    } words[] = {{"none", 0},      {"cli", 1},         {"web", 2},           {"interactive", 3},
                 {"query", 4},     {"other", 8},       {"all", 15},          {"filtered", 256},
                 {"nonfiltered", 512}, {"autoassigned", 1024}, {"inanycase", 1792}};
    unsigned policy = 0;
    std::string::size_type start = 0;
    for (;;) {
        // Comma and space each end a word, so "cli, web" holds an empty word between them. It is
        // logged as unrecognized and adds no bits, and the result is still 3.
        const std::string::size_type sep = text.find_first_of(", ", start);
        const std::string word = text.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        bool known = false;
        for (const auto& w : words) {
            if (word == w.word) {
                policy |= w.value;
                known = true;
                Log(3) << "Added control word '" << word << "' to display tag hide policy";
                break;
            }
        }
        // One piece: the log would write an empty word as "~empty".
        if (!known)
            Log(2) << ("Unrecognized control word '" + word + "' in display tag hide policy (hide_tags attribute)");
        // Tested after the word is handled, so the last word, which has no separator behind it, is
        // not lost. An empty text passes through once and gives 0.
        if (sep == std::string::npos) break;
        start = sep + 1;
    }
    return policy;
}

// Each release element becomes an addon of its own. Errors stay inside this method, so a broken
// addon file does not stop the products or the other addons from loading.
void BuildManager::parseAddon(const ProductRef& entry, const std::string& path) {
    current_file_ = path;
    try {
        Log(3) << "DEBUG: BuildManager::parseAddon: " << path;
        tinybind::Document doc(path);
        tinybind::element root(doc.root("addon"));
        const std::string dir = fileops::dirname(entry.reference);
        for (tinybind::child_iterator r(root, "release"), end; r != end; ++r) {
            std::shared_ptr<Addon> addon(new Addon(tinybind::optionalAttribute(*r, "id"),
                                                     tinybind::optionalAttribute(*r, "name"),
                                                     tinybind::optionalAttribute(*r, "version"), entry.lazy));
            tinybind::element info(*r);
            if (!tinybind::findChild(info, "compatibility_info"))
                throw error::catalogError() << "Absent compatibility_info in addon";
            for (tinybind::child_iterator c(info, "compatible"), cend; c != cend; ++c)
                addon->addCompatible(tinybind::optionalAttribute(*c, "product_id"),
                                     tinybind::optionalAttribute(*c, "from_version"),
                                     tinybind::optionalAttribute(*c, "to_version"));
            // An addon that fits no product could never be offered. The throw ends the reading of
            // this file, but addons inserted from its earlier releases stay.
            if (addon->compatible.empty())
                throw error::catalogError() << "Absent compatibility info in addon " << addon->id;
            insertAddon(addon);

            bool any = false;
            for (tinybind::child_iterator b(*r, "build"), bend; b != bend; ++b) {
                // Addon builds have no release to belong to, hence the empty parent. Their paths
                // are resolved against the addon file's directory.
                std::shared_ptr<Build> build = parseBuild(std::shared_ptr<Release>(), *(*b).node, dir);
                addon->builds.push_back(build);
                Log(3) << "Addon add " << *build;
                any = true;
            }
            if (!any) Log(1) << "In Addon " << addon->id << " no builds";
        }
    } catch (const error& e) {
        Log(2) << "Error in parse " << path << ": " << e.message();
    } catch (const tinybind::err& e) {
        Log(2) << "Error in parse " << path << ": " << e.message;
    }
}

void BuildManager::insertAddon(const std::shared_ptr<Addon>& addon) {
    const Version version(addon->version);
    // After the last addon whose version is not greater: ascending order,
    // equal versions in reading order.
    addons_t::iterator pos = addons_.begin();
    // With 1.0 and 2.0 in the list, 1.5 moves the position once, to just behind 1.0. A version
    // lower than all others leaves it at the start, and an empty list inserts there too.
    for (addons_t::iterator it = addons_.begin(); it != addons_.end(); ++it)
        if (!(Version((*it)->version) > version)) pos = it + 1;
    addons_.insert(pos, addon);
}

// Makes a product, a release and a build out of one build file, so that the rest of the class
// works as if a catalog had been read. The build's config is the base name, without any directory.
void BuildManager::loadSingleBuildFile(const std::string& path) {
    const std::string base = fileops::basename(path);
    BuildInfFile file(path, base, settings_);
    // Only the description is wanted here; the loader reads the file again
    // for its packages.
    file.deletePackages();

    // Only these ids have a display spelling of their own; any other id is shown as it is. The
    // product keeps the raw id, on which all comparisons rest.
    std::string display = file.product_id;
    if (display == "orvik") display = "Orvik";
    else if (display == "loomsite") display = "LoomSite";
    else if (display == "vav") display = "VAV";

    std::shared_ptr<Product> product(new Product(file.product_id, display, false));
    product->keypackages() = file.keypackages;
    product->upgrade_codes = file.upgrade_codes;
    product->product_codes = file.product_codes;

    std::shared_ptr<Release> release(new Release(product, file.release_id, file.release_name,
                                                   file.release_codename, file.release_version,
                                                   file.release_upgrade_allowed_from, "0.0"));
    std::shared_ptr<Build> build(new Build(release, file.os_name, file.os_vendor, file.os_version, file.os_arch,
                                             file.os_release_name, file.environment, base, file.deprecated));
    release->addBuild(build);
    releases_.push_back(release);
}

// ---------------------------------------------------------------- walk

void BuildManager::accept(Visitor& visitor) const {
    // Over a copy of the lists, so that a visitor that drops a release
    // cannot pull the ground from under the walk.
    const releases_t releases = releases_;
    // Each release is followed by its builds and then by leaveRelease, so a visitor can gather per
    // release and finish there. Addons come after all releases.
    for (const std::shared_ptr<Release>& release : releases) {
        visitor.visitRelease(release);
        const BuildList builds = release->builds;
        // The visitor gets a bare pointer. The copied list keeps the build alive during the walk,
        // but not beyond it.
        for (const std::shared_ptr<Build>& build : builds) visitor.visitBuild(build.get());
        visitor.leaveRelease(release);
    }
    // Copied only now, so changes a visitor made to the addons while walking the releases are
    // seen.
    const addons_t addons = addons_;
    for (const std::shared_ptr<Addon>& addon : addons) visitor.visitAddon(addon.get());
}

// ---------------------------------------------------------------- selection

void BuildManager::selectRelease(const std::string& product_id, const std::string& release_id) {
    bool hasProduct = false;
    bool matched = false;
    for (const std::shared_ptr<Release>& r : releases_) {
        // An empty product id lets every release take part, so the selection of all products is
        // rewritten. With an id given, other products keep theirs.
        if (!product_id.empty() && !productIs(r, product_id)) continue;
        hasProduct = true;
        // The flag is set or cleared on each release visited, so an earlier choice goes away
        // without a separate step. It goes away too when no id matches and the error below is
        // thrown.
        r->selected = r->id == release_id;
        matched = matched || r->selected;
    }
    if (matched) return;

    // For the message alone: without a product id it reads "<default=orvik>".
    const std::string shown =
        product_id.empty() ? (boost::format("<default=%s>") % default_product_id).str() : product_id;
    error e = error::userError();
    if (!hasProduct)
        e << boost::format(msg(msgkey::err_no_product_id)) % shown;
    else
        e << boost::format(msg(msgkey::err_no_release_id)) % release_id % shown;
    e << "\n" << msg(msgkey::err_no_prod_rel_id_advice);
    throw e;
}

void BuildManager::deselectProduct(const std::string& product_id) {
    for (const std::shared_ptr<Release>& r : releases_)
        if (productIs(r, product_id)) r->selected = false;
}

void BuildManager::deselectAllReleases() {
    for (const std::shared_ptr<Release>& r : releases_) r->selected = false;
}

void BuildManager::selectDefaultRelease() {
    const std::string prefix = "DEBUG: Selecting release of default product if no releases are current";
    Log(3) << prefix << "...";
    for (const std::shared_ptr<Release>& r : releases_) {
        if (r->isCurrent()) {
            Log(3) << prefix << ": nothing to do, there are current releases";
            return;
        }
    }
    // The id comes from the same list and product that selectRelease searches, so that call finds
    // its release and does not throw. An empty result means that the product has no release with a
    // version above 0.
    const std::string latest = getLatestReleaseId(default_product_id);
    if (latest.empty()) {
        Log(3) << prefix << ": nothing to do, cannot select latest release id for " << default_product_id;
        return;
    }
    selectRelease(default_product_id, latest);
    Log(3) << prefix << ": done, selected " << default_product_id << "/" << latest;
}

// ---------------------------------------------------------------- filters

void BuildManager::calculateReleasesState(const Repository* repository) {
    // Rebuilt from nothing on each calculation and left alone by the filters. isProductInstalled
    // therefore still knows a product after all its releases have been removed from the list.
    installed_products_.clear();
    for (const std::shared_ptr<Release>& r : releases_) {
        r->calculateState(repository);
        if (!r->installed_version.empty()) installed_products_.insert(r->prod()->id);
    }
}

void BuildManager::calculateReleasesState(const Repository* repository, const Opsys& os) {
    installed_products_.clear();
    for (const std::shared_ptr<Release>& r : releases_) {
        r->calculateState(repository, os);
        if (!r->installed_version.empty()) installed_products_.insert(r->prod()->id);
    }
}

bool BuildManager::isProductInstalled(const std::string& product_id) const {
    return installed_products_.count(product_id) != 0;
}

// Collects warnings about installed products too old for a newer release, and about the system
// itself. It reads installed versions, so the state must be calculated first, and it wants the
// full list, as removeNotActualReleases would take away releases that count here. With no tiers
// given only the system messages can arise.
void BuildManager::checkUnsupportedUpgrades(const names_t& tiers) {
    messages_.clear();
    std::vector<std::string> handled;
    for (const std::shared_ptr<Release>& p : releases_) {
        if (p->installed_version.empty()) continue;
        const std::string& product_id = p->prod()->id;
        // Several releases of a product can carry the installed version; the first one speaks for
        // the product, so it is warned about once.
        if (std::find(handled.begin(), handled.end(), product_id) != handled.end()) continue;
        handled.push_back(product_id);

        bool allowed = true;
        Version best("0");
        const Version installed(p->installed_version);
        for (const std::shared_ptr<Release>& q : releases_) {
            bool tiered = false;
            for (const std::string& tier : tiers) tiered = tiered || q->tags.contains(tier);
            // Considers releases of the same product that carry one of the tiers and are newer
            // than what is installed.
            if (!tiered || !productIs(q, product_id) || !(q->version > installed)) continue;
            // With 9.5 installed, a release 12.0 that allows upgrades from 10.0 clears the flag,
            // as 9.5 is below 10.0. One such release is enough, whatever the others allow.
            if (installed < q->upgrade_allowed_from) allowed = false;
            if (q->isAvailable() && q->version > best) best = q->version;
        }
        // The message has to name a version to go to, so it needs an available release too. If
        // there is none, best is still 0 and nothing is said.
        if (!allowed && best > Version("0")) {
            const Product& product = *p->prod();
            messages_.push_back((boost::format(msg(msgkey::upgrade_from_not_supported_versions)) %
                                 (product.name + " " + p->installed_version) %
                                 (product.name + " " + best.toString()) %
                                 product.kb_article_upgrade_from_not_supported_versions)
                                    .str());
        }
    }

    // Describes the running system. The checks below depend on it alone and not on the catalog.
    const Opsys machine;
    if (Opsys("Windows-server", "Microsoft", "5.2", "", "").isCompatible(machine, true))
        messages_.push_back(msg(msgkey::os_win2003_not_supported));
    if (Opsys("Windows-server", "Microsoft", "6.0", "", "").isCompatible(machine, true)) {
        // The handled list holds every installed product met above, so finding the default product
        // there means it is installed.
        const bool installed = std::find(handled.begin(), handled.end(), default_product_id) != handled.end();
        messages_.push_back(msg(installed ? msgkey::os_win2008_not_supported_product_installed : msgkey::os_win2008_not_supported_product_not_installed));
    }
}

void BuildManager::removeNotActualReleases() {
    Log(3) << "DEBUG: Removing not actual releases...";

    // The installed products are noted before anything is dropped: a
    // product stays installed, and its conflicts stay in force, even when
    // the source no longer offers a release that may be put over it.
    std::vector<std::pair<std::shared_ptr<Release>, std::string>> installed;
    // One entry for each product. The shared pointer keeps the release usable for the conflict
    // check even after it has been erased from the list.
    for (const std::shared_ptr<Release>& r : releases_) {
        if (r->installed_version.empty()) continue;
        bool known = false;
        for (const auto& i : installed) known = known || i.first->prod()->id == r->prod()->id;
        if (!known) installed.push_back(std::make_pair(r, r->installed_version));
    }

    releases_.erase(std::remove_if(releases_.begin(), releases_.end(),
                                   [](const std::shared_ptr<Release>& r) { return !r->isAvailable(); }),
                    releases_.end());

    // Bare pointers are enough, because the list still owns the releases until the erase at the
    // end. Collecting first also keeps the list unchanged while it is being walked.
    std::set<Release*> drop;
    for (const auto& i : installed) {
        const Release& r = *i.first;
        const std::string& product_id = r.prod()->id;
        for (const std::shared_ptr<Release>& q : releases_) {
            if (productIs(q, product_id) || drop.count(q.get())) continue;
            // Asked in both directions, since either product may be the one that declares the
            // conflict.
            if (r.isIncompatibleWith(*q) || q->isIncompatibleWith(r)) {
                Log(3) << "DEBUG: drop " << q->id << " because version " << i.second << " of conflicting product '"
                       << product_id << "' is already installed.";
                drop.insert(q.get());
            }
        }
    }
    // remove_if keeps the order of the remaining releases, on which cropReleasesByTags depends.
    releases_.erase(std::remove_if(releases_.begin(), releases_.end(),
                                   [&drop](const std::shared_ptr<Release>& r) { return drop.count(r.get()) != 0; }),
                    releases_.end());
    Log(3) << "DEBUG: Removing not actual releases: done";
}

void BuildManager::removeHiddenProductsReleases() {
    Log(3) << "DEBUG: Removing releases of products that are hidden for clean installation...";
    releases_t kept;
    for (const std::shared_ptr<Release>& r : releases_) {
        const int mode = r->getUpdateMode();
        // Without a calculated mode the hidden products could not be told apart, so this stops
        // with an internal error. The list is swapped only at the end and is still whole at that
        // point.
        if (mode == Release::UM_NOT_CALCULATED) throw CD_INTERNAL_ERROR();
        // Hiding concerns clean installation only: a release in any other update mode stays, even
        // if its product is hidden.
        if (mode == Release::UM_INSTALL && r->prod()->hidden_to_install) continue;
        kept.push_back(r);
    }
    releases_.swap(kept);
    Log(3) << "DEBUG: Removing releases of products that are hidden for clean installation: done";
}

// Gives each tier of a product to the first release in list order that carries it, and drops
// releases left with nothing. With tiers stable and testing, a release tagged testing takes that
// one, the next tagged with both takes stable, and a third tagged stable is dropped. No tiers
// means no cropping.
void BuildManager::cropReleasesByTags(const names_t& tiers, const names_t& keep_ids) {
    Log(3) << "DEBUG: Cropping releases by tags (" << quotedList(tiers) << ")";
    if (!keep_ids.empty()) Log(3) << "DEBUG: Keep releases (" << quotedList(keep_ids) << ")";
    if (tiers.empty()) return;

    std::vector<std::pair<std::string, names_t>> open;  // product id -> tiers not yet given out
    releases_t kept;
    for (const std::shared_ptr<Release>& r : releases_) {
        const std::string& product_id = r->prod()->id;
        auto it = std::find_if(open.begin(), open.end(),
                               [&product_id](const std::pair<std::string, names_t>& p) { return p.first == product_id; });
        // Each product starts with its own copy of the tiers, so one product using up a tier does
        // not take it from another.
        if (it == open.end()) it = open.insert(open.end(), std::make_pair(product_id, tiers));

        bool carries = false;
        for (names_t::iterator t = it->second.begin(); t != it->second.end();) {
            if (!r->tags.contains(*t)) {
                ++t;
                continue;
            }
            // A release may take several tiers at once. The one shown is the first in the caller's
            // order, not in the order of the release's tags.
            if (!carries) r->display_tag = *t;
            carries = true;
            t = it->second.erase(t);
        }
        const bool named = std::find(keep_ids.begin(), keep_ids.end(), r->id) != keep_ids.end();
        // Named and current releases stay even without a tier, but then no display tag is set
        // here.
        if (carries || named || r->isCurrent()) kept.push_back(r);
    }
    releases_.swap(kept);
}

void BuildManager::removeRelease(const std::weak_ptr<Release>& release) {
    for (releases_t::iterator it = releases_.begin(); it != releases_.end(); ++it) {
        // An expired pointer throws only if there is a release to compare with; on an empty list
        // the loop never runs. A live release that is not in the list is passed over silently.
        const std::shared_ptr<Release> target(release);  // bad_weak_ptr when expired
        if (*it == target) {
            releases_.erase(it);
            // The erase has invalidated the iterator, so the loop must not go on.
            return;
        }
    }
}

// ---------------------------------------------------------------- queries

std::shared_ptr<Release> BuildManager::findRelease(const std::string& release_id) const {
    // Searches across all products and returns the first match, or an empty pointer.
    for (const std::shared_ptr<Release>& r : releases_)
        if (r->id == release_id) return r;
    return std::shared_ptr<Release>();
}

std::shared_ptr<Release> BuildManager::findRelease(const std::string& product_id, const std::string& version) const {
    // Both sides are compared as Version objects and not as text.
    const Version wanted(version);
    for (const std::shared_ptr<Release>& r : releases_)
        if (productIs(r, product_id) && r->version == wanted) return r;
    return std::shared_ptr<Release>();
}

// Products are known only through their releases, so one whose releases have all been filtered out
// is no longer found.
std::shared_ptr<Product> BuildManager::findProduct(const std::string& product_id) const {
    for (const std::shared_ptr<Release>& r : releases_)
        if (productIs(r, product_id)) return r->prod();
    return std::shared_ptr<Product>();
}

bool BuildManager::isProductSelected(const std::string& product_id) const {
    for (const std::shared_ptr<Release>& r : releases_)
        if (productIs(r, product_id) && r->selected) return true;
    return false;
}

// The first selected release in list order, or an empty string when the product has none selected.
std::string BuildManager::getSelectedReleaseId(const std::string& product_id) const {
    for (const std::shared_ptr<Release>& r : releases_)
        if (productIs(r, product_id) && r->selected) return r->id;
    return std::string();
}

std::string BuildManager::getSelectedReleaseVersion(const std::string& product_id) const {
    for (const std::shared_ptr<Release>& r : releases_)
        if (productIs(r, product_id) && r->selected) return r->version.getVersion();
    return std::string();
}

std::vector<std::string> BuildManager::getSelectedReleaseIds() const {
    std::vector<std::string> ids;
    for (const std::shared_ptr<Release>& r : releases_)
        if (r->selected) ids.push_back(r->id);
    return ids;
}

// One id for each current release, in list order; a product with two current releases appears
// twice.
std::vector<std::string> BuildManager::getCurrentProductIds() const {
    std::vector<std::string> ids;
    for (const std::shared_ptr<Release>& r : releases_)
        if (r->isCurrent()) ids.push_back(r->prod()->id);
    return ids;
}

std::string BuildManager::getCurrentReleaseId(const std::string& product_id) const {
    for (const std::shared_ptr<Release>& r : releases_)
        if (productIs(r, product_id) && r->isCurrent()) return r->id;
    return std::string();
}

std::string BuildManager::getCurrentReleaseVersion(const std::string& product_id) const {
    // The id is looked up again across all products, so this relies on release ids being unique in
    // the whole list.
    const std::string id = getCurrentReleaseId(product_id);
    if (id.empty()) return std::string();
    const std::shared_ptr<Release> r = findRelease(id);
    return r ? r->version.getVersion() : std::string();
}

std::string BuildManager::getInstalledVersion(const std::string& product_id) const {
    // Asks for an available release as well, so this can be empty for a product that
    // isProductInstalled reports as installed.
    for (const std::shared_ptr<Release>& r : releases_)
        if (productIs(r, product_id) && r->isAvailable() && !r->installed_version.empty()) return r->installed_version;
    return std::string();
}

std::string BuildManager::getLatestReleaseId(const std::string& product_id) const {
    Version best("0");
    std::string id;
    for (const std::shared_ptr<Release>& r : releases_) {
        // The comparison is strict, so among equal versions the first in the list wins, and a
        // version not above 0 is never chosen. An unknown product gives an empty id.
        if (productIs(r, product_id) && r->version > best) {
            best = r->version;
            id = r->id;
        }
    }
    return id;
}
