// The source of installed extensions.
#include "installer/sources/SourceSysOrvikExt.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/ShellQuoting.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/system/tinybind.h"
#include "installer/catalog/PackageAction.h"
#include "installer/components/Detecting.h"
#include "installer/sources/ExtensionUtility.h"
#include "installer/sources/KeptPackages.h"

// Finds installed extensions and adds a copy of each to the repository under its installed
// version. doGetBrief first walks the extension packages the repository already holds, then the
// extensions that detection lists, and has makeInstalledPackage build the copies. These gather in
// one list, which keeps the second walk from repeating a name of the first and goes to the
// repository only at the end. detectProperties and parseActions work on a package's XML element,
// apart from that pass.
SourceSysOrvikExt::SourceSysOrvikExt(Repository* repository, ComponentManager* componentManager)
    : Source(repository), componentManager_(componentManager) {}

SourceSysOrvikExt::~SourceSysOrvikExt() = default;

void SourceSysOrvikExt::doGetBrief() {
    Log(2) << "Checking for installed in extension catalog packages";
    if (!componentManager_) throw error::internalError() << msg(msgkey::err_no_cm);

    cpkgs_t found;
    // The list may grow while it is walked (nothing here adds to it, but a
    // copy keeps the walk independent of the repository).
    const Repository::pkglist_t packages = repository->getPackages();
    for (const Package* package : packages) {
        Log(3) << "debug: SourceSysOrvikExt::doGetBrief: " << package->getName();
        if (dynamic_cast<const ExtCatalogPackage*>(package)) makeInstalledPackage(package, found);
    }

    for (ExtCatalogPackage* listed : detectInstalledExtensions()) {
        // The listed object is needed only while its copy is made, so it is freed at the end of
        // each pass.
        std::unique_ptr<ExtCatalogPackage> owned(listed);
        // A copy made from a catalog package wins over the listed extension of the same name.
        bool known = std::any_of(found.begin(), found.end(), [&](const Package* p) {
            return std::strcmp(p->getName(), listed->getName()) == 0;
        });
        if (known) continue;
        // A failure here costs just this extension, while an error for a catalog package in the
        // loop above ends the reading.
        try {
            makeInstalledPackage(listed, found);
        } catch (const error& e) {
            if (e.canceled()) throw;  // a stop request ends the run, not just this extension
            Log(1) << "WARNING: failed to get information about installed " << "'" << listed->getName()
                   << "' extension: " << e.message();
        }
    }

    Log(3) << "debug: SourceSysOrvikExt::doGetBrief: add to repository system packages";
    // Nothing is added before both walks are done, so an error that ends them leaves the
    // repository without a partial set.
    for (const Package* package : found) repository->addPackage(const_cast<Package*>(package), this);
}

void SourceSysOrvikExt::makeInstalledPackage(const Package* package, cpkgs_t& found) {
    const std::string version = detectExtensionVersion(package);
    // An empty version means that the extension is not installed; found is then left as it was.
    if (version.empty()) return;

    std::unique_ptr<ExtCatalogPackage> copy(new ExtCatalogPackage(package->getName(), version));
    copy->addProvide(copy->getSelfProvide());
    copy->setArchRaw(package->getArch());
    copy->setType(Package::T_SYSTEM);
    // The clone gives the copy an element tree of its own. A listed extension is freed soon after
    // this call, and its element could not be relied on.
    TiXmlNode* element = package->getXmlNode()->Clone();
    copy->setXmlNode(element ? element->ToElement() : nullptr);
    copy->setSource(package->getSource());
    for (const auto& actions : package->getActions()) copy->addActions(actions);
    for (const auto& property : package->getProperties()) copy->setProperty(property.first, property.second);

    // The dependencies are rebuilt from their texts, so that the copy is
    // their master; the catalog package's own provide names its catalog
    // version and stays behind.
    const DependencyPtr own = package->getSelfProvide();
    for (const DependencyPtr& d : package->getRequires()) copy->addRequire(d->toString());
    for (const DependencyPtr& d : package->getConflicts()) copy->addConflict(d->toString());
    for (const DependencyPtr& d : package->getObsoletes()) copy->addObsolete(d->toString());
    // Compared as texts, so each provide that reads like the catalog's own is dropped; the one
    // with the installed version was added above.
    for (const DependencyPtr& d : package->getProvides())
        if (d->toString() != own->toString()) copy->addProvide(d->toString());

    found.push_back(keepPackage(copy.release()));
}

void SourceSysOrvikExt::detectProperties(Package* package) {
    const TiXmlElement* xml = package->getXmlNode();
    if (!xml->FirstChildElement("detection")) {
        Log(3) << "debug: SourceSysOrvikExt::process: skip " << package->getName()
               << " - no 'detection' node";
        return;
    }
    // Reads the package's properties at the time of the call, so a property set by one detection
    // element can fill the placeholders of the next. The order of the elements therefore matters.
    const Detecting::lookup_t properties = [package](const std::string& name, std::string* value) {
        const auto& all = package->getProperties();
        auto it = all.find(name);
        if (it == all.end()) return false;
        *value = it->second;
        return true;
    };
    for (const TiXmlElement* d = xml->FirstChildElement("detection"); d;
         d = d->NextSiblingElement("detection")) {
        // fillPlaceholders changes the element it is given. Working on a clone keeps the
        // placeholders in the package's XML for a later detection.
        std::unique_ptr<TiXmlNode> copy(d->Clone());
        TiXmlElement* detection = copy ? copy->ToElement() : nullptr;
        if (!detection) throw tinybind::err(0, "no element pointer");
        const std::string property = tinybind::optionalAttribute(detection, "property");
        std::string value;
        if (!property.empty()) {
            ShellValues values;
            Detecting::fillPlaceholders(detection, properties, values);
            bool found = false;
            value = Detecting::detect(detection, found, values.environment());
            // `found`, not the text, decides: an empty value that was found is set, and a property
            // that was not found keeps its old value.
            if (found) {
                Log(3) << "set property for " << package->getName() << ": prop=" << property
                       << ", value=" << value;
                package->setProperty(property, value);
            }
        }
        Log(3) << "debug: SourceSysOrvikExt::process: detect information about " << package->getName()
               << ": property=" << property << ", value=" << value << ".";
    }
}

void SourceSysOrvikExt::parseActions(Package* package) {
    const TiXmlElement* element = package->getXmlNode();
    for (const TiXmlElement* child = element->FirstChildElement("actions"); child;
         child = child->NextSiblingElement("actions")) {
        std::unique_ptr<Action> action = createAction(child, package);
        // After a failed cast `action` still owns the object, and the throw frees it. After a good
        // cast both pointers own it until release() below, which must come before `action` goes
        // out of scope, or the sequence would be deleted twice.
        std::shared_ptr<ActionsSequence> sequence(dynamic_cast<ActionsSequence*>(action.get()));
        if (!sequence) throw error::internalError() << "Unable to parse 'actions' element";
        action.release();
        package->addActions(sequence);
    }
}
