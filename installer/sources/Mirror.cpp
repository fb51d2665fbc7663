// The mirror: choosing the requested builds and the addon builds that fit
// them during the catalog walk, then fetching each chosen build's files.
#include "installer/sources/Mirror.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/Regexp.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/system/Exec.h"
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

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw error::systemError() << "Can not read " << path;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string lowered(std::string s) {
    to_lower(s);
    return s;
}

// The files an APT Release (or InRelease) lists in its checksum fields,
// each with the MD5 digest the Release gives for it ("" when it gives
// only other digests).
std::map<std::string, std::string> releaseFiles(const std::string& text) {
    std::map<std::string, std::string> files;
    std::istringstream in(text);
    std::string line, field;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] != ' ' && line[0] != '\t') {
            field = line.substr(0, line.find(':'));
            continue;
        }
        if (field != "MD5Sum" && field != "SHA1" && field != "SHA256" && field != "SHA512") continue;
        std::istringstream words(line);
        std::string digest, size, name;
        if (!(words >> digest >> size >> name)) continue;
        std::string& md5 = files[name];
        if (field == "MD5Sum") md5 = lowered(digest);
    }
    return files;
}

// (Filename, MD5sum) of every stanza of an APT package index.
std::vector<std::pair<std::string, std::string>> indexedPackages(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string file, md5;
    auto flush = [&] {
        if (!file.empty()) out.emplace_back(file, md5);
        file.clear();
        md5.clear();
    };
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) flush();
        else if (line.compare(0, 9, "Filename:") == 0) file = trim(line.substr(9));
        else if (line.compare(0, 7, "MD5sum:") == 0) md5 = lowered(trim(line.substr(7)));
    }
    flush();
    return out;
}

// How a package index is read, by its name: plain, or through the tool
// of its compression; 0 for a kind that is only copied. Lower reads sooner.
int readableRank(const std::string& name) {
    static const char* const names[] = {"Packages", "Packages.gz", "Packages.xz", "Packages.bz2"};
    for (int i = 0; i < 4; ++i)
        if (name == names[i]) return i + 1;
    return 0;
}

std::string indexText(const std::string& local, const std::string& name) {
    static const char* const tools[] = {nullptr, nullptr, "gzip -dc ", "xz -dc ", "bzip2 -dc "};
    const char* tool = tools[readableRank(name)];
    if (!tool) return contentOf(local);
    std::ostringstream out;
    execute(tool + shell_quote(local), false, true, &out);
    return out.str();
}

}  // namespace

// ---- choosing builds

Mirror::Mirror(const FileFetcher& fetcher, requests_t requests, const CatalogSettings& settings)
    : fetcher_(fetcher), settings_(settings), pending_(std::move(requests)), releasesChecked_(false) {}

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
    if (missing) throw error::userError() << msg(msgkey::err_build_notfound);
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
        line << "Unable to find release with ID(s) ";  // the carried text: two blanks before the first id
        for (const std::string& id : ids) line << " '" << id << "'";
    }
    throw error::userError() << msg(msgkey::err_rel_notfound);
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
        BuildMirror record(fetcher_, build->config, &chain, build->base_dir, settings_);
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

BuildMirror::BuildMirror(const FileFetcher& fetcher, const std::string& path, std::vector<std::string>* chain,
                         const std::string& productDir, const CatalogSettings& settings)
    : fetcher_(fetcher), root_(fetcher), directory_(fileops::dirname(path)),
      path_(normalized(fetcher.getSubdirOffset() + path)), productDir_(productDir), chain_(chain),
      settings_(settings) {
    read(path);
}

BuildMirror::BuildMirror(const BuildMirror& including, const std::string& path)
    : fetcher_(including.fetcher_), root_(including.root_), directory_(fileops::dirname(path)),
      path_(normalized(including.fetcher_.getSubdirOffset() + path)), productDir_(including.productDir_),
      chain_(including.chain_), settings_(including.settings_) {
    read(path);
}

void BuildMirror::read(const std::string& path) {
    // A build file that includes itself, directly or through others, would
    // be fetched forever.
    if (std::find(chain_->begin(), chain_->end(), path_) != chain_->end())
        throw error::repositoryError() << "The build file " << path_ << " includes itself.";
    const std::string local = fetcher_.getFile(path);
    inf_.reset(new BuildInfFile(local, path, settings_));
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
                BuildMirror included(*this, component->description);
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
    if (inf.apt_source.empty()) {
        std::string vendor = inf.os_vendor;
        to_lower(vendor);
        fetcher_.getFile(vendor + "/" + inf.apt_repository + "/Packages.gz");
        return;
    }
    const std::vector<std::string> words = split_quoted(inf.apt_source);
    if (words.size() != 3) {
        Log(0) << msg(msgkey::err_apt_reference);
        return;
    }
    mirrorAptRepository(words);
}

// The repository of an apt_source "base suite component", below the product
// directory as in the source line the APT configurator writes.
void BuildMirror::mirrorAptRepository(const std::vector<std::string>& source) {
    FileFetcher repo(root_);
    repo.setSubdirOffset(productDir_);
    repo.setSubdirOffset(source[0]);
    const std::string suite = "dists/" + source[1] + "/";
    const bool x86_64 = inf_->os_arch == "x86_64";

    // The suite's signed listing, each file where the source has it. A copy
    // of one the source lacks goes: APT must never pair an old signature
    // with a new Release.
    std::string listing;
    for (const char* name : {"Release", "InRelease", "Release.gpg"}) {
        const std::string path = suite + name;
        try {
            const std::string local = repo.getFile(path);
            if (listing.empty() && std::strcmp(name, "Release.gpg") != 0) listing = local;
        } catch (const error& e) {
            if (cancelling(e)) throw;
            Log(2) << "Mirror: no " << repo.getSubdirOffset() << path << " on the source: " << e.message();
            const std::string stale = repo.getTargetDir() + repo.getSubdirOffset() + path;
            if (fileops::exists(stale)) fileops::remove(stale);
        }
    }
    if (listing.empty()) {
        // An unsigned repository: APT reads its index alone.
        repo.getFile(suite + source[2] + (x86_64 ? "/binary-amd64" : "/binary-i386") + "/Packages.gz");
        return;
    }

    // The package indexes the listing names for the build's component and
    // the architectures APT reads on its system (i386 beside amd64, which
    // the configurator adds), checked against the listing's digests; one
    // readable index per architecture then names the packages.
    std::vector<std::string> dirs;
    for (const char* arch : {"amd64", "i386", "all"})
        if (x86_64 || std::strcmp(arch, "amd64") != 0) dirs.push_back(source[2] + "/binary-" + arch + "/");
    std::map<std::string, std::pair<std::string, std::string>> readable;  // dir -> (name, local copy)
    for (const auto& file : releaseFiles(contentOf(listing))) {
        for (const std::string& dir : dirs) {
            if (file.first.compare(0, dir.size(), dir) != 0) continue;
            const std::string name = file.first.substr(dir.size());
            if (name != "Packages" && name.compare(0, 9, "Packages.") != 0) continue;
            const std::string local = repo.getFile(suite + file.first, file.second);
            const int rank = readableRank(name);
            auto chosen = readable.find(dir);
            if (rank != 0 && (chosen == readable.end() || rank < readableRank(chosen->second.first)))
                readable[dir] = std::make_pair(name, local);
        }
    }
    if (readable.empty()) {
        Log(1) << "Warning: the Release of " << repo.getSubdirOffset() << suite << " lists no package index of "
               << source[2] << " that the mirror can read; its packages are not mirrored";
        return;
    }
    std::set<std::string> fetched;
    for (const auto& index : readable)
        for (const auto& package : indexedPackages(indexText(index.second.second, index.second.first)))
            if (fetched.insert(package.first).second) repo.getFile(package.first, package.second);
}
