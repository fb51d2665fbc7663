/*
 * Turns a build file into the public fields of one object during construction. The constructor
 * calls read, which opens the document, takes the root attributes and the product section, and
 * then lets readSections run one reader per section. The readers share only the object's fields,
 * and their order counts: the extension catalog needs the release version from the product section
 * and the components already read. Packages are raw pointers, so code that gives up halfway must
 * delete what it has made. Small helpers at the top settle how missing attributes and yes/no words
 * are taken.
 */
#include "installer/catalog/BuildInfFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

#include <boost/format.hpp>
#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/packages/Package.h"
#include "common/base/Regexp.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/tinybind.h"

namespace {

// Marks a component entry that stands for an include element. Such an entry carries the path of
// the included file in its description, so code that walks the components must test for this name
// before it treats the description as text.
const char* const kIncludeName = "dummy_component_name_for_include";
// Appended to a component's name when its description is empty. readExtCatalog compares against
// name plus this text to find components still without a description, so both places must go on
// using the same constant.
const char* const kNoDescription = " (description empty)";

// Every error of the reader: repository, repeat none, system stable, support need.
error readerError() {
    return error(error::C_REPOSITORY, error::R_NONE, error::S_STABLE, error::SP_NEED);
}

const TiXmlElement* firstChild(const TiXmlElement& parent, const char* name) {
    return parent.FirstChildElement(name);
}

// A missing attribute and an empty one look the same to the caller; where the difference matters,
// the code asks the element directly, as readUpdates does for "file".
std::string optionalAttr(const TiXmlElement& el, const char* name) {
    const char* v = el.Attribute(name);
    return v ? std::string(v) : std::string();
}

// Only absence is an error: an attribute written as name="" passes and gives an empty string.
std::string requiredAttr(const TiXmlElement& el, const char* name) {
    const char* v = el.Attribute(name);
    if (!v) {
        // The error keeps its carried text, which callers and scripts match;
        // the element and its place in the file go to the log, so the
        // catalog's author can still find the fault.
        Log(1) << "The attribute " << name << " is missing in <" << el.ValueStr() << "> (row:" << el.Row()
               << " col:" << el.Column() << ")";
        throw readerError() << boost::format(msg(msgkey::err_missing_attr)) % name;
    }
    return v;
}

// The three yes/no rules of the format, kept apart on purpose: each
// attribute has always been read with its own one.
bool yesOrTrue(const std::string& v) { return v == "yes" || v == "true"; }
// A plain "yes" counts as false under this rule.
bool onlyTrue(const std::string& v) { return v == "true"; }
// A missing attribute arrives here as an empty string and so counts as true, the opposite of the
// two rules above.
bool anythingButFalse(const std::string& v) { return v != "false"; }

// The cast is there because the tinybind wrapper takes a non-const pointer; the element is only
// read.
std::string text(const TiXmlElement& el) {
    return tinybind::elementText(tinybind::element(const_cast<TiXmlElement*>(&el)), false);
}

// First text child (CDATA included); elements and comments before it are
// passed over. Empty when the element holds no text.
bool firstText(const TiXmlElement& el, std::string& out) {
    for (const TiXmlNode* n = el.FirstChild(); n; n = n->NextSibling()) {
        if (const TiXmlText* t = n->ToText()) {
            out = t->ValueStr();
            return true;
        }
    }
    return false;
}

// Visits direct children only, in file order. An exception from the callback ends the walk and
// reaches the caller, which is how a single bad entry stops a whole section.
template <class F>
void forEachChild(const TiXmlElement& parent, const char* name, F f) {
    for (const TiXmlElement* c = parent.FirstChildElement(name); c; c = c->NextSiblingElement(name))
        f(*c);
}

// Clone copies the element with everything below it, so the copy stays valid after the document is
// destroyed. The shared pointer then owns that copy.
std::shared_ptr<TiXmlElement> copyOf(const TiXmlElement& el) {
    TiXmlNode* copy = el.Clone();
    return std::shared_ptr<TiXmlElement>(copy ? copy->ToElement() : nullptr);
}

// The package is created unclassified and gets its type afterwards, so the type comes from the
// section that lists the package. The caller receives a raw pointer and must store it where a
// cleanup path can find it.
Package* makePackage(const TiXmlElement& el, Package::type_t type) {
    Package* p = Package::createFromXml(&el, Package::T_NOTCLASSIFIED);
    p->setType(type);
    return p;
}

// Clearing the list after the deletes makes a second call harmless, which matters because cleanup
// may run on the same record more than once.
void deleteAll(BuildInfFile::packages_t& list) {
    for (Package* p : list) delete p;
    list.clear();
}

void deletePackagesOf(BuildInfFile::component_t& c) {
    deleteAll(c.packages);
    deleteAll(c.bootstrapper.packages);
}

// An extension code becomes the package name "ext-" + code, which reaches
// package-manager commands: only plain package-name characters are taken.
bool isPackageWord(const std::string& code) {
    if (code.empty()) return false;
    // The ranges are spelled out so that the answer does not depend on the locale. "pdo_mysql"
    // passes; a name with a space, a slash or a UTF-8 letter beyond ASCII fails at the first such
    // byte.
    for (unsigned char c : code) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

BuildInfFile::BuildInfFile(const std::string& localPath, const std::string& name_, const CatalogSettings& settings)
    : name(name_) {
    // The destructor does not run for an object whose constructor throws, and destroying the
    // member vectors would drop the pointers without deleting the packages behind them.
    try {
        read(localPath, settings);
    } catch (...) {
        // A failed construction leaves nothing behind: nobody has taken the
        // packages made so far.
        deletePackages();
        throw;
    }
}

BuildInfFile::~BuildInfFile() = default;

// Covers the packages of the components, of the sections and of both kinds of bootstrapper. A new
// package list in the class has to be added here too, or a failed load would leak it. Other code
// may still hold these pointers, so call it only while nobody has taken them over.
void BuildInfFile::deletePackages() {
    for (auto& c : components) deletePackagesOf(*c);
    deleteAll(update_packages);
    deleteAll(thirdparty_packages);
    deleteAll(ext_catalog_packages);
    deleteAll(bootstrapper.packages);
}

void BuildInfFile::read(const std::string& localPath, const CatalogSettings& settings) {
    if (localPath.empty()) throw readerError() << msg(msgkey::err_inf_fname);
    Log(3) << "Load and parse component list from " << localPath;

    // Read through the checked document layer, like every other catalog
    // file: it bounds the nesting (TinyXML recurses once per level) and
    // parses a zero-padded copy, and it takes only a regular file, checked on
    // the descriptor it reads. What is no regular file at all keeps
    // TinyXML's own words for a file it cannot open.
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is accepted, while a directory, a
    // device or a missing path ends in the same message.
    if (::stat(localPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw readerError() << boost::format(msg(msgkey::err_config_parse)) % localPath % "Failed to open file";
    std::unique_ptr<tinybind::Document> loaded;
    try {
        // The signing key is armoured text, useless once its lines are
        // folded into one.
        loaded.reset(new tinybind::Document(localPath, {"gpg_public_key"}));
    } catch (const tinybind::parse_err& e) {
        // A parse error knows its place in the file, which is added to the text, for example "...
        // (row:12 col:5)". The other document errors below carry a message alone.
        throw readerError() << boost::format(msg(msgkey::err_config_parse)) % localPath %
                                   (e.message + " (row:" + std::to_string(e.row) + " col:" + std::to_string(e.col) +
                                    ")");
    } catch (const tinybind::err& e) {
        throw readerError() << boost::format(msg(msgkey::err_config_parse)) % localPath % e.message;
    }
    // The element pointers handed to the readers point into this document, which is freed when
    // read returns. Whatever has to last longer must be copied, as copyOf does.
    const tinybind::Document& doc = *loaded;

    const TiXmlElement* root = doc.RootElement();
    if (!root) throw readerError() << boost::format(msg(msgkey::err_inf3_root)) % localPath;

    // Runs before the root's name is judged, so a demand for another installer version is reported
    // first, even when the rest of the file would not be understood.
    if (rootCheck()) rootCheck()(*root, settings.selfUpgradeDisabled);

    if (root->ValueStr() != "build" && root->ValueStr() != "build_1")
        throw readerError() << boost::format(msg(msgkey::err_binf3_build)) % localPath;

    // These five must be present but may be empty, so a build without a special environment still
    // has to write environment="".
    os_name = requiredAttr(*root, "os_name");
    os_vendor = requiredAttr(*root, "os_vendor");
    os_version = requiredAttr(*root, "os_version");
    os_arch = requiredAttr(*root, "os_arch");
    environment = requiredAttr(*root, "environment");
    os_release_name = optionalAttr(*root, "os_release_name");
    jx_template_prefix = optionalAttr(*root, "jx-template-prefix");
    jx_template_suffix = optionalAttr(*root, "jx-template-suffix");
    deprecated = optionalAttr(*root, "deprecated");

    // Has to come before readSections, because readExtCatalog passes the release version found
    // here to the feed.
    readProduct(*root);

    // Adds the file's path to the error on its way out. The bare throw passes on the same error
    // object, so its codes are kept.
    try {
        readSections(*root, settings.extCatalogUrl);
    } catch (error& e) {
        e << ". Error while parse " << localPath;
        throw;
    }

    apt_repository = optionalAttr(*root, "apt_repository");
    apt_source = optionalAttr(*root, "apt_source");
    persistent_apt_source = optionalAttr(*root, "persistent_apt_source");
}

// The product section only matters to a catalog made of one build file; a
// fault in it is a warning, never a reason to refuse the build.
void BuildInfFile::readProduct(const TiXmlElement& root) {
    const char* const warning = "Warning: There is some error during read optional config section 'product': ";
    try {
        tinybind::element product =
            tinybind::requiredChild(tinybind::element(const_cast<TiXmlElement*>(&root)), "product");
        // Fields are filled as they are met, so a fault further down leaves the earlier ones set.
        // With a broken release section, for instance, the product id and key packages stay while
        // the release version is empty.
        product_id = optionalAttr(*product.node, "id");
        // Each keypackages element becomes one list of its own, but the upgrade and product codes
        // of all such elements run together into two flat lists. The names are element text here,
        // whereas a component's key packages carry theirs in a name attribute.
        forEachChild(*product.node, "keypackages", [this](const TiXmlElement& kp) {
            names_t list;
            forEachChild(kp, "keypackage", [&list](const TiXmlElement& k) { list.push_back(text(k)); });
            keypackages.push_back(list);
            forEachChild(kp, "upgrade_code", [this](const TiXmlElement& c) { upgrade_codes.push_back(text(c)); });
            forEachChild(kp, "product_code", [this](const TiXmlElement& c) { product_codes.push_back(text(c)); });
        });
        tinybind::element release = tinybind::requiredChild(product, "release");
        release_id = optionalAttr(*release.node, "id");
        release_name = optionalAttr(*release.node, "name");
        release_codename = optionalAttr(*release.node, "codename");
        release_version = optionalAttr(*release.node, "version");
        release_upgrade_allowed_from = optionalAttr(*release.node, "upgrade_allowed_from");
        parameters_file = optionalAttr(*release.node, "parameters_file");
    } catch (const error& e) {
        Log(1) << warning << e.message();
    } catch (const tinybind::err& e) {
        Log(1) << warning << e.message;
    }
}

// readComponents must run before readExtCatalog, which fills in missing descriptions of the
// components. Absent optional sections leave their fields at the defaults.
void BuildInfFile::readSections(const TiXmlElement& root, const std::string& feedLocation) {
    readComponents(root);
    readInstallationTypes(root);
    if (const TiXmlElement* groups = firstChild(root, "component_groups")) component_groups = readGroups(*groups);
    readBuildRepository(root);
    readUpdates(root);
    readThirdparty(root);
    readExtras(root);
    readExtCatalog(root, feedLocation);
    readNameLists(root);
    readSwitches(root);
    if (const TiXmlElement* b = firstChild(root, "bootstrapper")) {
        Log(3) << "parse bootstrapper for build";
        bootstrapper = parseBootstrapper(*b);
    }
    parseExamines(examines, root);
}

// Used both for the build as a whole and for a single component. The packages go to the caller
// with the result; until then only the local list knows them, so a fault in a later package must
// free the earlier ones here.
BuildInfFile::bootstrapper_t BuildInfFile::parseBootstrapper(const TiXmlElement& el) {
    bootstrapper_t result;
    result.element = copyOf(el);
    try {
        forEachChild(el, "package", [&result](const TiXmlElement& p) {
            Package* pkg = makePackage(p, Package::T_BUILD);
            result.packages.push_back(pkg);
            Log(3) << " add package " << pkg->getFileName();
        });
    } catch (...) {
        deleteAll(result.packages);
        throw;
    }
    Log(3) << result.packages.size() << " build packages added from bootstrapper";
    return result;
}

// Appends to the list and looks only at direct children, so examines inside a component do not end
// up in the build's own list.
void BuildInfFile::parseExamines(std::vector<examine_t>& list, const TiXmlElement& parent) {
    forEachChild(parent, "examine", [&list](const TiXmlElement& e) {
        examine_t x;
        x.scope = requiredAttr(e, "scope");
        x.name = requiredAttr(e, "name");
        x.script = requiredAttr(e, "script");
        x.launcher = optionalAttr(e, "launcher");
        x.options = optionalAttr(e, "options");
        list.push_back(x);
    });
}

void BuildInfFile::readComponents(const TiXmlElement& root) {
    // Walks all child elements instead of asking for one name at a time, so components and
    // includes keep their relative order from the file. Other tags are passed over; their own
    // readers pick them up.
    for (const TiXmlElement* c = root.FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string& tag = c->ValueStr();
        if (tag == "component" || tag == "component_1") {
            std::shared_ptr<component_t> entry = readComponent(*c);
            if (entry) components.push_back(entry);
        } else if (tag == "include") {
            // The included file is not opened here; the entry only records where it is. Its other
            // fields keep their defaults, so it has no packages or key packages.
            std::shared_ptr<component_t> entry(new component_t);
            entry->name = kIncludeName;
            entry->description = requiredAttr(*c, "config");
            components.push_back(entry);
        }
    }
    // Counts what is left after readComponent has dropped entries, so a file whose components were
    // all ignored is refused, while one with a single include is accepted.
    if (components.empty()) throw readerError() << boost::format(msg(msgkey::err_binf3_comps)) % name;
}

// Returns an empty pointer for a component that is to be ignored and throws for a faulty one. On
// both ways out the packages made so far are deleted, since the record has not yet joined the
// components that deletePackages walks.
std::shared_ptr<BuildInfFile::component_t> BuildInfFile::readComponent(const TiXmlElement& el) {
    std::shared_ptr<component_t> c(new component_t);
    try {
        // Without the attribute a component supports uninstall, while the build's own switch of
        // the same name, read in readSwitches, is then off.
        c->uninstall_support = anythingButFalse(optionalAttr(el, "uninstall_support"));
        c->component_1 = el.ValueStr() == "component_1";
        c->legacy = onlyTrue(optionalAttr(el, "legacy"));
        c->name = requiredAttr(el, "name");
        c->description = requiredAttr(el, "description");
        // A component named "web" with description="" gets "web (description empty)". The
        // attribute itself must still be there.
        if (c->description.empty()) c->description = c->name + kNoDescription;

        if (const char* classes = el.Attribute("classes")) {
            std::vector<std::string> items;
            try {
                // A failure of the splitter is turned into the reader's error type, so that
                // readSections' caller can add the file path. The splitter's text is kept, and a
                // message naming the component is pushed after it.
                items = split_comma_list(classes);
            } catch (const std::exception& ex) {
                error e = readerError();
                e << ex.what();
                e.push(error::C_REPOSITORY, error::R_NONE, error::S_STABLE, error::SP_NEED)
                    << boost::format("Failed to parse list of classes for product component '%s'.") % c->name;
                throw e;
            }
            for (std::string& item : items) {
                item = trim(item);
                if (!item.empty()) c->classes.push_back(item);
            }
        }

        c->hidden = onlyTrue(optionalAttr(el, "hidden"));
        c->show_installed_hidden = onlyTrue(optionalAttr(el, "show_installed_hidden"));
        c->deny_implicit_removal = onlyTrue(optionalAttr(el, "deny_implicit_removal"));
        c->environment = optionalAttr(el, "environment");

        if (const TiXmlElement* b = firstChild(el, "bootstrapper")) {
            Log(3) << "parse bootstrapper for component " << c->name;
            c->bootstrapper = parseBootstrapper(*b);
        }

        // Every keypackages element stays a separate entry with its three lists. An entry that
        // names nothing in any of them is an error, not an empty entry.
        forEachChild(el, "keypackages", [&c](const TiXmlElement& kp) {
            component_t::triple_list_t entry;
            forEachChild(kp, "keypackage", [&entry](const TiXmlElement& k) {
                entry.keypackage.push_back(requiredAttr(k, "name"));
            });
            forEachChild(kp, "nokeypackage", [&entry](const TiXmlElement& k) {
                entry.nokeypackage.push_back(requiredAttr(k, "name"));
            });
            forEachChild(kp, "keyprovide", [&entry](const TiXmlElement& k) {
                entry.keyprovide.push_back(requiredAttr(k, "name"));
            });
            if (entry.keypackage.empty() && entry.nokeypackage.empty() && entry.keyprovide.empty())
                throw readerError() << boost::format(msg(msgkey::err_binf3_compkey)) % c->name;
            c->keypackages.push_back(entry);
        });

        if (const TiXmlElement* ex = firstChild(el, "expackages"))
            forEachChild(*ex, "expackage", [&c](const TiXmlElement& p) { c->expackages.push_back(optionalAttr(p, "name")); });
        if (const TiXmlElement* rm = firstChild(el, "rmpackages"))
            forEachChild(*rm, "rmpackage", [&c](const TiXmlElement& p) { c->rmpackages.push_back(optionalAttr(p, "name")); });
        forEachChild(el, "jxtemplate", [&c](const TiXmlElement& t) { c->jxtemplates.push_back(requiredAttr(t, "name")); });

        // The three relations differ only in tag and target list, so a pointer to member lets one
        // loop serve them all. The related component is named by the element's text, and an
        // element without text is skipped.
        struct relation {
            const char* tag;
            names_t component_t::*list;
        };
        const relation relations[] = {{"hardwired_with", &component_t::hardwired_with},
                                      {"requires", &component_t::requires},
                                      {"conflicts", &component_t::conflicts}};
        for (const relation& r : relations) {
            forEachChild(el, r.tag, [&c, &r](const TiXmlElement& e) {
                std::string value;
                if (firstText(e, value)) ((*c).*(r.list)).push_back(value);
            });
        }

        forEachChild(el, "package", [&c](const TiXmlElement& p) {
            c->packages.push_back(makePackage(p, Package::T_BUILD));
            // The settings belong to the component, not to the package. If several packages bring
            // settings, the last one in the file replaces the earlier copies.
            if (const TiXmlElement* s = firstChild(p, "settings")) c->settings = copyOf(*s);
        });

        parseExamines(c->examines, el);

        if (const TiXmlElement* ports = firstChild(el, "comp_ports_options")) {
            forEachChild(*ports, "port", [&c](const TiXmlElement& port) {
                options_t options;
                forEachChild(port, "option", [&options](const TiXmlElement& o) {
                    options[optionalAttr(o, "name")] = optionalAttr(o, "value");
                });
                // A port named twice keeps only the options of its last element; the two sets are
                // not merged.
                c->port_options[optionalAttr(port, "name")] = options;
            });
        }
    } catch (...) {
        deletePackagesOf(*c);
        throw;
    }

    // A component needs at least one package, key-package entry, template or port to be kept. The
    // packages list is empty at this point, but a bootstrapper may have made some, hence the
    // cleanup before the entry is dropped.
    if (c->packages.empty() && c->keypackages.empty() && c->jxtemplates.empty() && c->port_options.empty()) {
        Log(0) << "Warning: component " << c->name << " have no build or keypackages, ignore.";
        deletePackagesOf(*c);
        return std::shared_ptr<component_t>();
    }
    return c;
}

void BuildInfFile::readInstallationTypes(const TiXmlElement& root) {
    const TiXmlElement* types = firstChild(root, "installation_types");
    if (!types) return;
    forEachChild(*types, "type", [this](const TiXmlElement& t) {
        insttype_t type;
        type.name = optionalAttr(t, "name");
        type.description = optionalAttr(t, "description");
        forEachChild(t, "component", [&type](const TiXmlElement& c) { type.components.push_back(text(c)); });
        // A type must list at least one component. The listed names are not checked against the
        // components read earlier.
        if (type.components.empty()) throw CD_INTERNAL_ERROR();
        installation_types.push_back(type);
    });
}

// Calls itself for groups nested directly inside a group, so the result is a tree. The recursion
// goes as deep as the nesting of the document, which the loading step limits.
std::vector<BuildInfFile::group_t> BuildInfFile::readGroups(const TiXmlElement& parent) {
    std::vector<group_t> result;
    forEachChild(parent, "group", [&result](const TiXmlElement& g) {
        group_t group;
        group.radio = optionalAttr(g, "type") == "radio";
        group.description = optionalAttr(g, "description");
        group.name = optionalAttr(g, "name");
        forEachChild(g, "component", [&group](const TiXmlElement& c) {
            std::string member = tinybind::requiredAttribute(tinybind::element(const_cast<TiXmlElement*>(&c)), "name");
            group.components.push_back(member);
            // When several members are marked as default, the last one wins.
            if (onlyTrue(optionalAttr(c, "default"))) group.default_component = member;
        });
        if (const TiXmlElement* rules = firstChild(g, "switch_rules")) {
            // The flag tells a group with an empty switch_rules section, which allows no listed
            // switch, from a group with no rules at all.
            group.switch_rules = true;
            forEachChild(*rules, "allow", [&group](const TiXmlElement& a) {
                group.allow.emplace_back(optionalAttr(a, "from"), optionalAttr(a, "to"));
            });
        }
        group.groups = readGroups(g);
        result.push_back(group);
    });
    return result;
}

void BuildInfFile::readBuildRepository(const TiXmlElement& root) {
    build_repository.dir = requiredAttr(root, "build_dir");
    build_repository.headers_file = optionalAttr(root, "headers_file");
    build_repository.persistent_repo = onlyTrue(optionalAttr(root, "persistent_repo"));
    build_repository.yum_repo_id = optionalAttr(root, "yum_repo_id");
    build_repository.yum_repo_name = optionalAttr(root, "yum_repo_name");
}

// Only the directory and the headers file are read for updates; the remaining repository fields
// keep their defaults.
void BuildInfFile::readUpdates(const TiXmlElement& root) {
    const TiXmlElement* updates = firstChild(root, "updates");
    if (!updates) {
        Log(1) << "No updates section in this build";
        return;
    }
    updates_repository.dir = requiredAttr(*updates, "updates_dir");
    updates_repository.headers_file = optionalAttr(*updates, "headers_file");
    forEachChild(*updates, "package", [this](const TiXmlElement& p) {
        // The presence of the attribute decides, not its value, so file="" still makes a package.
        if (p.Attribute("file")) {
            update_packages.push_back(makePackage(p, Package::T_UPDATE));
            return;
        }
        // A package entry without a file names a port and its options.
        std::string port = requiredAttr(p, "name");
        options_t options;
        forEachChild(p, "option", [&options](const TiXmlElement& o) {
            std::string optionName = requiredAttr(o, "name");
            options[optionName] = requiredAttr(o, "value");
        });
        port_options[port] = options;
    });
}

void BuildInfFile::readThirdparty(const TiXmlElement& root) {
    const TiXmlElement* tp = firstChild(root, "thirdparty");
    if (!tp) {
        Log(1) << "No thirdparty section in this build";
        return;
    }
    thirdparty_repository.dir = requiredAttr(*tp, "thirdparty_dir");
    thirdparty_repository.headers_file = optionalAttr(*tp, "headers_file");
    thirdparty_repository.persistent_repo = onlyTrue(optionalAttr(*tp, "persistent_repo"));
    thirdparty_repository.yum_repo_id = optionalAttr(*tp, "yum_repo_id");
    thirdparty_repository.yum_repo_name = optionalAttr(*tp, "yum_repo_name");
    forEachChild(*tp, "package", [this](const TiXmlElement& p) {
        thirdparty_packages.push_back(makePackage(p, Package::T_THIRDPARTY));
    });
}

// Describes a repository only: packages are not read from this section.
void BuildInfFile::readExtras(const TiXmlElement& root) {
    const TiXmlElement* ex = firstChild(root, "extras");
    if (!ex) {
        Log(1) << "No extra section in this build";
        return;
    }
    extras_repository.dir = requiredAttr(*ex, "extras_dir");
    extras_repository.headers_file = optionalAttr(*ex, "headers_file");
    extras_repository.persistent_repo = onlyTrue(optionalAttr(*ex, "persistent_repo"));
    extras_repository.yum_repo_id = optionalAttr(*ex, "yum_repo_id");
    extras_repository.yum_repo_name = optionalAttr(*ex, "yum_repo_name");
}

void BuildInfFile::readExtCatalog(const TiXmlElement& root, const std::string& feedLocation) {
    const TiXmlElement* ext = firstChild(root, "ext_catalog");
    if (!ext) {
        Log(3) << "No ext_catalog section in this build";
        return;
    }
    const TiXmlElement* tmpl = firstChild(*ext, "package");
    if (!tmpl) Log(3) << "No package section in ext_catalog section";

    // A location from the settings takes precedence, and the url attribute is demanded only
    // without one. This check stands before the try block, so a missing url refuses the build
    // file.
    std::string location = feedLocation;
    if (location.empty()) location = requiredAttr(*ext, "url");

    // From here on the extension catalog only adds to the build: whatever
    // goes wrong is logged and the build file loads without (the rest of)
    // the extensions.
    try {
        ExtCatalog::feed_t feed = loadExtFeed(location, "unix", release_version);

        // Components whose description is still the placeholder, in file order. The raw pointers
        // stay valid because the components list is not changed below.
        std::vector<component_t*> candidates;
        for (auto& c : components)
            if (c->description.empty() || c->description == c->name + kNoDescription) candidates.push_back(c.get());

        for (const auto& entry : feed) {
            const std::string& code = entry.first;
            const ExtCatalog::FeedItem& item = entry.second;
            if (!isPackageWord(code)) {
                Log(1) << "Warning: extension code " << c_quote(code)
                       << " of the extension catalog is not a valid package name, skipped.";
                continue;
            }
            std::string pkgName = "ext-" + code;
            // The template, if there is one, supplies further attributes and children, while the
            // five attributes set below override its own. Each feed entry works on a fresh clone,
            // so nothing carries over to the next. Code "intl" gives the package name "ext-intl".
            std::unique_ptr<TiXmlElement> el(tmpl ? static_cast<TiXmlElement*>(tmpl->Clone()) : new TiXmlElement("package"));
            el->SetAttribute("name", pkgName);
            el->SetAttribute("file", "");
            el->SetAttribute("version", item.version);
            el->SetAttribute("release", item.release);
            el->SetAttribute("arch", "noarch");

            Package* made = Package::createFromXml(el.get(), Package::T_EXTENSION);
            ExtCatalogPackage* pkg = dynamic_cast<ExtCatalogPackage*>(made);
            if (!pkg) {
                delete made;
                throw CD_INTERNAL_ERROR();
            }
            pkg->setCode(code);
            pkg->setDisplayName(item.name);
            pkg->setDownloadUrl(item.downloadUrl);
            // Packages stored here remain in the list if a later feed entry fails.
            ext_catalog_packages.push_back(pkg);

            // An extension without a display name is still a package, but it has nothing to offer
            // as a description.
            if (item.name.empty()) continue;
            auto taker = std::find_if(candidates.begin(), candidates.end(), [&pkgName](const component_t* c) {
                for (const auto& kp : c->keypackages)
                    if (std::find(kp.keypackage.begin(), kp.keypackage.end(), pkgName) != kp.keypackage.end())
                        return true;
                return false;
            });
            if (taker != candidates.end()) {
                (*taker)->description = item.name;
                // Once described, a component leaves the candidates, so a later extension among
                // its key packages cannot overwrite the name. One extension describes at most one
                // component, the first that lists it as a key package.
                candidates.erase(taker);
            }
        }
    } catch (const error& e) {
        if (e.canceled()) throw;  // the extensions are optional, the stop is not
        Log(2) << boost::format(msg(msgkey::err_ext_catalog_collect_packages)) % e.message();
    } catch (const tinybind::err& e) {
        // A broken template element is a package fault like any other here.
        Log(2) << boost::format(msg(msgkey::err_ext_catalog_collect_packages)) % (e.message + "\n");
    }
}

void BuildInfFile::readNameLists(const TiXmlElement& root) {
    // One row per list: its tag, the field to fill, whether a package must have a name, and the
    // log text for an absent section. With required false, a nameless package is stored as an
    // empty string.
    struct list_t {
        const char* tag;
        names_t BuildInfFile::*list;
        bool required;
        const char* absent;
    };
    const list_t lists[] = {
        {"removable_packages", &BuildInfFile::removable_packages, true, "No removers section in this build."},
        {"force_remove_packages", &BuildInfFile::force_remove_packages, false,
         "No force remove packages list in this build."},
        {"preferred_packages", &BuildInfFile::preferred_packages, true, "No preferrers section in this build."},
    };
    for (const list_t& l : lists) {
        const TiXmlElement* section = firstChild(root, l.tag);
        if (!section) {
            Log(1) << l.absent;
            continue;
        }
        forEachChild(*section, "package", [this, &l](const TiXmlElement& p) {
            (this->*(l.list)).push_back(l.required ? requiredAttr(p, "name") : optionalAttr(p, "name"));
        });
    }
}

void BuildInfFile::readSwitches(const TiXmlElement& root) {
    send_feedback = yesOrTrue(optionalAttr(root, "send_feedback"));
    uninstall_support = yesOrTrue(optionalAttr(root, "uninstall_support"));
    // "yes" and "true" turn the check on everywhere, "deb" and "rpm" only on a system of that
    // family, so "deb" on a Red Hat-like system gives false. A missing attribute or another word
    // also turns it off.
    std::string gpg = optionalAttr(root, "gpgcheck");
    if (yesOrTrue(gpg))
        gpgcheck = true;
    else if (gpg == "deb")
        gpgcheck = systemIsDebianLike();
    else if (gpg == "rpm")
        gpgcheck = systemIsRedHatLike();
    else
        gpgcheck = false;
    // Read whatever gpgcheck says, so a key can be present while the check is off. Its line breaks
    // survive because read names this element when it loads the document.
    if (const TiXmlElement* key = firstChild(root, "gpg_public_key")) gpg_public_key = text(*key);
}
