// The mirror: choosing the requested builds and the addon builds that fit
// them during the catalog walk, then fetching each chosen build's files.
#include "installer/sources/Mirror.h"

#include <algorithm>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/system/Opsys.h"
#include "common/system/Progress.h"
#include "common/system/fileops.h"
#include "common/system/tinybind.h"
#include "installer/catalog/Addon.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/BuildInfFile.h"
#include "installer/catalog/Release.h"

namespace {

const char* const kIncludeName = "dummy_component_name_for_include";

// A source-relative path with "." and empty components dropped, so that one
// file has one spelling in the include check.
std::string normalized(const std::string& path) {
    std::string out;
    std::string::size_type from = 0;
    while (from <= path.size()) {
        std::string::size_type slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(from, slash - from);
        if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
        from = slash + 1;
    }
    return out;
}

// The fetch of one optional index: a failure is a warning unless the run
// is being cancelled.
bool cancelling(const error& e) { return e.canceled() || Progress::isStopped(); }

}  // namespace

// ---- choosing builds

Mirror::Mirror(const FileFetcher& fetcher, requests_t requests)
    : fetcher_(fetcher), pending_(std::move(requests)), releasesChecked_(false) {}

Mirror::~Mirror() = default;

void Mirror::visitRelease(const std::shared_ptr<Release>& release) { current_ = release; }

void Mirror::visitBuild(Build* build) {
    if (!current_ || !build) return;
    const request_t key(current_->id, fileops::filename(build->config));
    auto it = std::find(pending_.begin(), pending_.end(), key);
    if (it == pending_.end()) return;
    pending_.erase(it);
    releases_[current_].push_back(build);
}

void Mirror::leaveRelease(const std::shared_ptr<Release>& release) {
    bool missing = false;
    for (const request_t& r : pending_) {
        if (r.first != release->id) continue;
        Log(0) << "Unable to find build " << r.second << " in release " << r.first;
        missing = true;
    }
    if (missing) throw error(2, 1, 1, 2) << msg(msgkey::err_build_notfound);
}

// Runs once, after the last release: what is still pending names a release
// that the catalog lacks.
void Mirror::checkReleasesFound() {
    if (releasesChecked_) return;
    releasesChecked_ = true;
    if (pending_.empty()) return;
    std::set<std::string> ids;
    for (const request_t& r : pending_) ids.insert(r.first);
    {
        Log line(0);
        line << "Unable to find release with ID(s)";
        for (const std::string& id : ids) line << " '" << id << "'";
    }
    throw error(2, 1, 1, 2) << msg(msgkey::err_rel_notfound);
}

void Mirror::visitAddon(Addon* addon) {
    checkReleasesFound();
    Log(3) << "DEBUG: mirror: visit addon " << addon->id;
    for (const auto& entry : releases_) {
        if (!addon->applicableTo(entry.first.get())) continue;
        Log(3) << "DEBUG: do mirror for " << addon->id;
        for (const Build* build : entry.second) {
            const Opsys os(build->os_name, build->os_vendor, build->os_version, build->os_arch, build->environment);
            Log(3) << "DEBUG: iterate " << *build << " (opsys " << *os << ")";
            std::shared_ptr<Build> best = addon->builds.getBestBuild(os);
            if (best) {
                addonBuilds_.insert(best.get());
                Log(3) << "DEBUG: build " << *best << " added to 'addons_to_mirror'";
            } else {
                Log(3) << "DEBUG: no build for " << *os << " in " << addon->id;
            }
        }
    }
}

std::vector<const Build*> Mirror::chosenBuilds() const {
    std::vector<const Build*> out;
    auto add = [&out](const Build* b) {
        if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
    };
    for (const auto& entry : releases_)
        for (const Build* b : entry.second) add(b);
    for (const Build* b : addonBuilds_) add(b);
    return out;
}

// ---- fetching

void Mirror::doMirror() {
    checkReleasesFound();
    for (const Build* build : chosenBuilds()) {
        std::vector<std::string> chain;
        BuildMirror record(fetcher_, build->config, &chain);
        for (const std::string& list : build->patches) mirrorPatchList(list);
        record.mirrorContents();
    }
}

void Mirror::mirrorPatchList(const std::string& path) {
    const std::string local = fetcher_.getFile(path);
    FileFetcher files(fetcher_);
    files.setSubdirOffset(fileops::dirname(path));
    tinybind::Document doc(local);
    tinybind::element root = doc.root("patches");
    for (tinybind::child_iterator product(root, "product"), end; product != end; ++product) {
        for (tinybind::child_iterator patch(*product, "patch"); patch != end; ++patch) {
            tinybind::element package = *patch;
            if (tinybind::findChild(package, "package").empty()) throw CD_INTERNAL_ERROR();
            for (tinybind::child_iterator file(package, "file"); file != end; ++file)
                files.getFile(tinybind::optionalAttribute(*file, "name"));
        }
    }
}

BuildMirror::BuildMirror(const FileFetcher& fetcher, const std::string& path, std::vector<std::string>* chain)
    : fetcher_(fetcher), directory_(fileops::dirname(path)), path_(normalized(fetcher.getSubdirOffset() + path)),
      chain_(chain) {
    // A build file that includes itself, directly or through others, would
    // be fetched forever.
    if (std::find(chain_->begin(), chain_->end(), path_) != chain_->end())
        throw error(1, 1, 1, 2) << "The build file " << path_ << " includes itself.";
    const std::string local = fetcher_.getFile(path);
    inf_.reset(new BuildInfFile(local, path));
    Log(0) << "Updating the mirror for " << path;
    chain_->push_back(path_);
}

BuildMirror::~BuildMirror() {
    if (!inf_) return;
    chain_->pop_back();
    // The reader's packages belong to whoever takes them; nobody does here.
    inf_->deletePackages();
}

void BuildMirror::mirrorContents() {
    const BuildInfFile& inf = *inf_;
    if (inf.components.empty()) return;
    const BuildInfFile::packages_t& first = inf.components.front()->packages;
    const Package* decisive = first.empty() ? nullptr : first.front();
    const bool apt = dynamic_cast<const DebPackage*>(decisive) != nullptr;
    const bool yum = dynamic_cast<const RPMPackage*>(decisive) != nullptr;

    if (apt) mirrorAptIndex();
    fetcher_.setSubdirOffset(directory_);

    {
        FileFetcher dist(fetcher_);
        dist.setSubdirOffset(inf.build_repository.dir);
        for (const auto& component : inf.components) {
            if (component->name == kIncludeName) {
                BuildMirror included(fetcher_, component->description, chain_);
                included.mirrorContents();
                continue;
            }
            mirrorPackages(dist, component->packages);
            mirrorPackages(dist, component->bootstrapper.packages);
        }
        if (!inf.build_repository.headers_file.empty()) dist.getFile(inf.build_repository.headers_file);
        mirrorPackages(dist, inf.bootstrapper.packages);
    }
    {
        FileFetcher updates(fetcher_);
        updates.setSubdirOffset(inf.updates_repository.dir);
        mirrorPackages(updates, inf.update_packages);
        if (!inf.updates_repository.headers_file.empty()) updates.getFile(inf.updates_repository.headers_file);
    }
    if (!inf.thirdparty_repository.dir.empty()) {
        FileFetcher thirdparty(fetcher_);
        thirdparty.setSubdirOffset(inf.thirdparty_repository.dir);
        mirrorPackages(thirdparty, inf.thirdparty_packages);
        if (!inf.thirdparty_repository.headers_file.empty())
            thirdparty.getFile(inf.thirdparty_repository.headers_file);
    }

    if (!yum) return;
    try {
        // An absent section has no metadata to copy.
        for (const std::string* dir : {&inf.build_repository.dir, &inf.updates_repository.dir,
                                       &inf.thirdparty_repository.dir})
            if (!dir->empty()) mirrorRepodata(*dir);
    } catch (const error& e) {
        if (cancelling(e)) throw;
        Log(1) << "Warning: repomd not mirrored: " << e.report();
    } catch (const tinybind::err& e) {
        Log(1) << "Warning: repomd not mirrored: " << e.message;
    }
}

void BuildMirror::mirrorPackages(FileFetcher& fetcher, const std::vector<Package*>& packages) {
    for (const Package* p : packages)
        // A package without a digest is fetched unchecked (an all-zero text
        // would fail every copy).
        if (p && p->getSize() != 0) fetcher.getFile(p->getFileName(), p->hasMd5() ? p->getMd5Hex() : std::string());
}

// The documents that repomd.xml names, wherever it puts them.
void BuildMirror::mirrorRepodata(const std::string& dir) {
    FileFetcher repo(fetcher_);
    repo.setSubdirOffset(dir);
    tinybind::Document doc(repo.getFile("repodata/repomd.xml"));
    tinybind::element root = doc.root("repomd");
    for (tinybind::child_iterator data(root, "data"), end; data != end; ++data)
        repo.getFile(tinybind::requiredAttribute(tinybind::requiredChild(*data, "location"), "href"));
}

void BuildMirror::mirrorAptIndex() {
    const BuildInfFile& inf = *inf_;
    std::string path;
    if (inf.apt_source.empty()) {
        std::string vendor = inf.os_vendor;
        to_lower(vendor);
        path = vendor + "/" + inf.apt_repository + "/Packages.gz";
    } else {
        const std::vector<std::string> words = split_quoted(inf.apt_source);
        if (words.size() != 3) {
            Log(0) << msg(msgkey::err_apt_reference);
            return;
        }
        const char* arch = inf.os_arch == "x86_64" ? "binary-amd64" : "binary-i386";
        path = words[0] + "/dists/" + words[1] + "/" + words[2] + "/" + arch + "/Packages.gz";
    }
    fetcher_.getFile(path);
}
