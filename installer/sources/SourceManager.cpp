// The source manager, the joint data of the loaded builds and the factory of
// the installed-system source.
#include "installer/sources/SourceManager.h"

#include <algorithm>
#include <sstream>

#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/Opsys.h"
#include "installer/catalog/Build.h"
#include "installer/download/FileFetcher.h"
#include "installer/sources/SourceOrvik.h"
#include "installer/sources/SourceSysCache.h"
#include "installer/sources/SourceSysOrvikExt.h"

// ---- JXTemplateConfig

namespace {

// A linear search in a vector rather than a set, because the getters promise first-seen order and
// a set would sort the names.
void addOnce(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

std::string printPort(const JXTemplateConfig::port_options_t::value_type& port) {
    // A port with the options A=1 and B=2 prints them as (A=1,B=2), and one with no options prints
    // (empty).
    std::string out = "\"" + port.first + ":(";
    if (port.second.empty()) out += "empty";
    bool first = true;
    for (const auto& option : port.second) {
        if (!first) out += ",";
        out += option.first + "=" + option.second;
        first = false;
    }
    return out + ")";
}

}  // namespace

void JXTemplateConfig::addForceRemovePackage(const std::string& name) { addOnce(forceRemove_, name); }

void JXTemplateConfig::addOtherName(const std::string& name) { addOnce(otherNames_, name); }

void JXTemplateConfig::addPortOptions(const port_options_t::value_type& port) {
    auto it = portOptions_.find(port.first);
    if (it == portOptions_.end()) {
        portOptions_.insert(port);
        return;
    }
    // Builds that repeat the same options are normal and pass silently; only a real difference is
    // worth a warning.
    if (it->second == port.second) return;
    Log(1) << "Warning: Options for port is differ: " << printPort(*it) << " from previous config and "
           << printPort(port) << " try set now.";
}

// Setting the same name again is harmless. An empty name leaves the name unset while none is
// stored, but counts as a different one afterwards and raises the error.
void JXTemplateConfig::setOsTemplateName(const std::string& name) {
    if (!osTemplateName_.empty() && osTemplateName_ != name)
        throw error::repositoryError() << "OS template name is already defined as " << osTemplateName_
                                       << " (try set name " << name << ")";
    osTemplateName_ = name;
}

// Since the made-up name is not stored, each call without a set name reads the system and logs the
// warning again, and a later setOsTemplateName can still succeed.
std::string JXTemplateConfig::getOsTemplateName() const {
    if (!osTemplateName_.empty()) return osTemplateName_;
    Log(1) << "Warning: name of JX template was generated and may not match with reality";
    Opsys os;
    std::string vendor = os->vendor;
    to_lower(vendor);
    // Vendor "CentOS", version "7" and arch "x86_64" give "centos-7-x86_64"; with arch "i686" the
    // name ends in "-x86".
    return vendor + "-" + os->version + "-" + (os->arch == "x86_64" ? "x86_64" : "x86");
}

// ---- SourceManager

SourceManager::SourceManager(Repository* repository, bool useUpdates)
    : repository_(repository), useUpdates_(useUpdates), templateConfig_(new JXTemplateConfig) {}

// The list is emptied by hand because the standard does not fix the order in which a std::list
// destroys its elements. A source that somebody else still shares outlives this loop.
SourceManager::~SourceManager() {
    // In registration order, as the sources came.
    while (!sources_.empty()) sources_.pop_front();
}

// The order of creation is the order in the list: the build's own directory, then updates,
// thirdparty and extras. The build must have its inf_file loaded, as it is dereferenced unchecked.
// When a constructor throws, the local list releases the sources already made.
void SourceManager::addBuildSource(const FileFetcher& fetcher, const std::shared_ptr<Build>& build) {
    const BuildInfFile& inf = *build->inf_file;
    // Made first, appended only when all are made: a build whose sections
    // cannot make sources leaves nothing behind.
    sources_t made;

    auto dist = std::make_shared<SourceDistOrvik>(repository_, fetcher, build);
    dist->setGpgCheck(build->gpgcheck, build->gpg_public_key);
    dist->setPersistent(inf.build_repository.persistent_repo);
    dist->setYumRepoId(inf.build_repository.yum_repo_id);
    dist->setYumRepoName(inf.build_repository.yum_repo_name);
    made.push_back(dist);

    // This source gets no further settings, so it keeps the constructor's values: no gpg check,
    // not persistent, and an empty yum repository id and name.
    if (!inf.updates_repository.dir.empty() && useUpdates_)
        made.push_back(std::make_shared<SourceOrvik>(repository_, fetcher, build, 'u'));

    auto section = [&](const BuildInfFile::repository_t& repo, char kind, bool gpgcheck) {
        // An empty directory means that the build file does not name the section. The test has to
        // come first, because the SourceOrvik constructor treats an empty directory as an internal
        // error.
        if (repo.dir.empty()) return;
        auto s = std::make_shared<SourceOrvik>(repository_, fetcher, build, kind);
        s->setGpgCheck(gpgcheck, std::string());
        s->setPersistent(repo.persistent_repo);
        s->setYumRepoId(repo.yum_repo_id);
        s->setYumRepoName(repo.yum_repo_name);
        made.push_back(s);
    };
    section(inf.thirdparty_repository, 't', false);
    // Extras are signed like the build but carry no key of their own.
    section(inf.extras_repository, 'x', build->gpgcheck);

    // Splicing moves the list nodes without copying or allocating, so this last step cannot fail
    // halfway.
    sources_.splice(sources_.end(), made);
}

void SourceManager::addExtensionSource(ComponentManager* componentManager) {
    sources_.push_back(std::make_shared<SourceSysOrvikExt>(repository_, componentManager));
}

// An expired handle locks to null, which equals getBuild() of any source whose build is gone, so
// such sources are dropped then.
void SourceManager::dropSource(const std::weak_ptr<Build>& build) {
    const std::shared_ptr<Build> wanted = build.lock();
    for (auto it = sources_.begin(); it != sources_.end();) {
        // Sources of other types, such as the extension source, fail the cast and stay.
        auto* orvik = dynamic_cast<SourceOrvik*>(it->get());
        if (orvik && orvik->getBuild() == wanted) {
            std::ostringstream name;
            orvik->print(name);
            Log(3) << "DEBUG: drop " << name.str();
            // The name was printed beforehand because erasing may destroy the source. erase
            // returns the following element, so the loop must not advance again.
            it = sources_.erase(it);
        } else {
            ++it;
        }
    }
}

// A build with both a temporary and a persistent text gives two entries, the temporary one first.
// Having no entry at all is an internal error, so call this only when a loaded build names an APT
// source.
std::vector<AptSourceEntry> SourceManager::getAptSources() const {
    std::vector<AptSourceEntry> out;
    for (const auto& s : sources_) {
        auto* dist = dynamic_cast<SourceDistOrvik*>(s.get());
        if (!dist) continue;
        // Holding the shared pointer keeps the build alive while inf refers into it.
        std::shared_ptr<Build> build = dist->getBuild();
        if (!build) continue;
        const BuildInfFile& inf = *build->inf_file;
        if (!inf.apt_source.empty())
            out.push_back({inf.apt_repository, inf.apt_source, inf.os_release_name, build->base_dir, false,
                           dist->getGpgCheck(), dist->getSigningKey()});
        if (!inf.persistent_apt_source.empty())
            out.push_back({inf.apt_repository, inf.persistent_apt_source, inf.os_release_name, build->base_dir, true,
                           dist->getGpgCheck(), dist->getSigningKey()});
    }
    if (out.empty()) throw CD_INTERNAL_ERROR();
    return out;
}

std::vector<std::string> SourceManager::urlsOf(char kind) const {
    std::vector<std::string> out;
    for (const auto& s : sources_) {
        auto* orvik = dynamic_cast<SourceOrvik*>(s.get());
        if (orvik && orvik->getKind() == kind) {
            const FileFetcher& f = orvik->getFetcher();
            // Only the first of the fetcher's URLs is used, joined with the offset of the source's
            // own directory, so each source yields exactly one URL.
            out.push_back(f.getSourceUrls().front() + f.getSubdirOffset());
        }
    }
    return out;
}

// Each addBuildSource call adds one source of kind 'b', so an empty result means that no build is
// loaded.
std::vector<std::string> SourceManager::getDistUrls() const {
    std::vector<std::string> out = urlsOf('b');
    if (out.empty()) throw CD_INTERNAL_ERROR();
    return out;
}

// With useUpdates_ off no 'u' source is ever made and this throws, so callers need to know that an
// updates repository is in use before asking.
std::vector<std::string> SourceManager::getUpdatesUrls() const {
    std::vector<std::string> out = urlsOf('u');
    if (out.empty()) throw CD_INTERNAL_ERROR();
    return out;
}

void SourceManager::setPortsArchive(const std::string& url, const std::string& version) {
    // Text order puts "9" after "10", so a stored "9" stays when "10" arrives. An empty stored
    // version gives way to whatever comes next.
    if (portsVersion_.empty() || portsVersion_ <= version) {
        portsUrl_ = url;
        portsVersion_ = version;
    }
}

// Reloads the first rpm source found and stops. A repository without one is left as it is, with no
// error.
void SourceManager::refreshSystemSource() {
    for (Source* s : repository_->getSources()) {
        if (auto* rpm = dynamic_cast<SourceSysRPM*>(s)) {
            rpm->reload();
            return;
        }
    }
}

// ---- the installed-system source

namespace {

// The process's current system source; every creation replaces it. Sources
// made here are never deleted: each stays registered in its repository, and
// the keeper holds them for the rest of the process.
Source*& currentSystemSource() {
    static Source* current = nullptr;
    return current;
}

Source* keepSource(Source* source) {
    // The vector itself is allocated and never deleted, so no destructor runs over it at process
    // exit while sources may still be in use.
    static std::vector<Source*>* kept = new std::vector<Source*>();
    if (source) kept->push_back(source);
    return source;
}

}  // namespace

Source* createSystemSource(Repository* repository, bool warnIfAllocated, const std::string& cacheFile,
                           const std::string& vendor) {
    Source*& current = currentSystemSource();
    // The kept source is returned whatever the other arguments say, even if it was made for
    // another repository or cache file. After an "Apple" call current is null, so the next call
    // goes on to make a source.
    if (warnIfAllocated && current) {
        Log(0) << "Warning: system reader Source is already allocated";
        return current;
    }
    // A named cache file wins over the vendor, so packages can be read from it even on "Apple".
    if (!cacheFile.empty())
        current = keepSource(new SourceSysCache(repository, cacheFile));
    else if (vendor == "Apple")
        current = nullptr;
    else if (vendor == "Debian" || vendor == "Ubuntu")
        current = keepSource(new SourceSysDeb(repository));
    else
        current = keepSource(new SourceSysRPM(repository));
    return current;
}

