/*
 * Keeps what the run knows about one release and answers questions about it. calculateState() has
 * to run first: it gets the installed version through the product, checks it against the
 * thresholds, looks for a build that fits the system, and leaves installed_version, state and
 * update_mode behind. The marks, cautions and display rules read these through isCurrent() and
 * isAvailable(), which raise an internal error while the state is unchecked. Tier names and the
 * variables in a details address are handled without that state.
 */
#include "installer/catalog/Release.h"

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/system/Opsys.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/system/fileops.h"
#include "installer/catalog/Product.h"

namespace {

// The global variables a details address may name in brackets. LOCALE is
// the catalog's locale up to its first '.', "en_US" written "en-US".
std::string globalVariable(const std::string& name, bool& known) {
    known = name == "LOCALE";
    if (!known) return std::string();
    std::string locale = Messages().getLocale();
    // Without a '.' find() gives npos and substr() keeps the whole text. "en_US.UTF-8" becomes
    // "en_US" and then "en-US"; a short locale such as "C" passes unchanged.
    locale = locale.substr(0, locale.find('.'));
    if (locale.size() > 3 && locale[2] == '_') locale[2] = '-';
    return locale;
}

// Copies the text and replaces known [NAME] parts; an inserted value is not searched for brackets
// again. In "[x[LOCALE]" the first name read is "x[LOCALE", which is unknown, so only the first
// '[' is copied and the search resumes at 'x'. An opening bracket that is never closed ends the
// loop and stays as text.
std::string expandGlobalVariables(const std::string& text) {
    std::string out;
    std::string::size_type pos = 0;
    while (pos < text.size()) {
        std::string::size_type open = text.find('[', pos);
        std::string::size_type close = open == std::string::npos ? open : text.find(']', open + 1);
        if (close == std::string::npos) break;
        bool known = false;
        std::string value = globalVariable(text.substr(open + 1, close - open - 1), known);
        out.append(text, pos, open - pos);
        if (known) {
            out += value;
            pos = close + 1;
        } else {
            // Not a variable: keep the '[' and look again right after it, so
            // that "[x[LOCALE]" still finds the variable.
            out += '[';
            pos = open + 1;
        }
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// The installed version as the repository knows it: its newest package of
// the name, whatever its kind.
class NewestInRepository : public Product::GetSystemPackage {
public:
    explicit NewestInRepository(const Repository* repository) : repository_(repository) {}
    std::string operator()(const std::string& name) const override {
        // A lookup only rebuilds the repository's lazily kept caches.
        const Package* package = const_cast<Repository*>(repository_)->findNewest(name);
        return package ? package->getVersion().versionString() : std::string();
    }

private:
    const Repository* repository_;
};

}  // namespace

// ---------------------------------------------------------------- tags

std::string ReleaseTags::normalize(const std::string& text) {
    std::string out = trim(text);
    to_lower(out);
    return out;
}

// Each part goes through normalize(), so " Beta,beta" leaves the single name "beta". An empty part
// is kept as an empty name, and a set holding one is not empty, so it no longer stands for
// "stable".
void ReleaseTags::parse(const std::string& text) {
    names_.clear();
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type comma = text.find(',', start);
        names_.insert(normalize(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

bool ReleaseTags::contains(const std::string& name) const {
    const std::string n = normalize(name);
    if (names_.empty()) return n == "stable";
    return names_.count(n) != 0;
}

std::string ReleaseTags::toString() const {
    if (names_.empty()) return "stable";
    std::string out;
    for (const std::string& n : names_) {
        if (!out.empty()) out += ',';
        out += n;
    }
    return out;
}

// ---------------------------------------------------------------- release

Release::Release(std::shared_ptr<Product> product, const std::string& id_, const std::string& name_,
                 const std::string& codename_, const std::string& version_,
                 const std::string& upgrade_allowed_from_, const std::string& update_from_)
    : id(id_),
      name(name_),
      codename(codename_),
      version(version_),
      upgrade_allowed_from(upgrade_allowed_from_),
      update_from(update_from_),
      state(STATE_UNCHECKED),
      update_mode(UM_NOT_CALCULATED),
      selected(false),
      hide_policy(0),
      major_update(false),
      minor_update(false),
      product_(std::move(product)) {}

void Release::addBuild(const std::shared_ptr<Build>& build) { builds.push_back(build); }

std::shared_ptr<Build> Release::SelectBestBuild(const Opsys& os) const {
    Log(3) << "Select best build of " << id << " for current OS";
    std::shared_ptr<Build> best = builds.getBestBuild(os);
    if (best) Log(2) << "The SelectBestBuild function has selected the build " << best->config << " for installation.";
    return best;
}

// Judges the best build alone: when that one is deprecated the answer is false and no other build
// is tried.
bool Release::hasUsableBuild(const Opsys& os) const {
    std::shared_ptr<Build> best = SelectBestBuild(os);
    return best && !best->deprecated;
}

bool Release::isIncompatibleWith(const Release& other) const {
    for (const std::string& product_id : product_->incompatible_with)
        if (product_id == other.prod()->id) return true;
    return false;
}

// Compares file names without their directories. If two builds share a file name the first in the
// list wins; no match gives null.
std::shared_ptr<Build> Release::findBuildByFileName(const std::string& file_name) const {
    for (const std::shared_ptr<Build>& build : builds) {
        if (fileops::basename(build->config) == file_name) return build;
    }
    return std::shared_ptr<Build>();
}

std::string Release::calculate_current_release(const Repository* repository) const {
    if (!repository) throw CD_INTERNAL_ERROR();
    return product_->detectInstalledVersion(NewestInRepository(repository));
}

void Release::calculateState(const Repository* repository) { calculateState(repository, Opsys()); }

void Release::calculateState(const Repository* repository, const Opsys& os) {
    installed_version = calculate_current_release(repository);
    if (!installed_version.empty()) {
        const Version installed(installed_version);
        if (version < installed) {
            Log(3) << "Release " << id << " too old: " << installed_version << " is installed.";
            state = STATE_NOT_AVAILABLE;
            return;
        }
        if (installed < upgrade_allowed_from) {
            Log(2) << "Release " << id << " not fit because too new: "
                   << "upgrade are allowed only begins from " << upgrade_allowed_from.toString() << " version";
            state = STATE_NOT_AVAILABLE;
            return;
        }
    }

    bool fits = false;
    for (const std::shared_ptr<Build>& build : builds) fits = fits || build->fitsOs(os);
    if (fits) {
        Log(2) << "Release " << id << " is actual";
        // Has to be set before the isCurrent() call below, which raises on an unchecked release.
        state = STATE_ACTUAL;
    } else {
        Log(2) << "Release " << id << " contains no any build for this OS";
        state = STATE_NOT_AVAILABLE;
        return;
    }

    if (installed_version.empty()) {
        update_mode = UM_INSTALL;
        Log(2) << "Release " << id << " no previously installed";
    } else if (isCurrent()) {
        update_mode = UM_UP2DATE;
        Log(2) << "Release " << id << " is currently installed";
    } else if (Version(installed_version) < update_from) {
        update_mode = UM_UPGRADE;
    } else {
        update_mode = UM_UPDATE;
    }
}

void Release::checkState() const {
    if (state == STATE_UNCHECKED)
        throw error::internalError() << "release " << name << " installation state not checked yet";
}

bool Release::isAvailable() const {
    checkState();
    return state == STATE_ACTUAL;
}

// Compares parsed versions, not texts. Availability plays no part: an installed release without a
// build for this system is still current.
bool Release::isCurrent() const {
    checkState();
    if (installed_version.empty()) return false;
    return Version(installed_version) == version;
}

// The early returns of calculateState() leave update_mode untouched, so its value counts only for
// an available release and is refused for others.
int Release::getUpdateMode() const {
    if (!isAvailable()) throw CD_INTERNAL_ERROR();
    return update_mode;
}

// The two public names differ in one case only: UM_UPDATE is "update" as a mode but "upgrade" as
// an action. An up-to-date release reads "update" once a major or minor mark is set, although
// update_mode itself stays UM_UP2DATE.
std::string Release::modeName(bool action) const {
    switch (update_mode) {
        case UM_NOT_CALCULATED:
            throw error::internalError() << "release " << name << ": update mode is not calculated.";
        case UM_INSTALL: return "install";
        case UM_UPDATE: return action ? "upgrade" : "update";
        case UM_UPGRADE: return "upgrade";
        case UM_UP2DATE: return major_update || minor_update ? "update" : "up2date";
        default:
            throw error::internalError()
                << "release " << name << ": update mode have invalid value: " << update_mode;
    }
}

std::string Release::getUpdateModeName() const { return modeName(false); }

std::string Release::getActionName() const { return modeName(true); }

int Release::getUpdateGrade() const { return major_update ? 2 : minor_update ? 1 : 0; }

// The result says whether the release is current, not whether the mark was set. Both differ for a
// current release without a fitting build: its update_mode is not worked out, so it can return
// true and stay unmarked.
bool Release::markMajorUpdate() {
    const bool current = isCurrent();
    if (current && update_mode == UM_UP2DATE) major_update = true;
    return current;
}

bool Release::markMinorUpdate() {
    const bool current = isCurrent();
    if (current && update_mode == UM_UP2DATE) minor_update = true;
    return current;
}

void Release::addNotInstalledComponent(const std::string& component) {
    if (isCurrent()) not_installed_components.push_back(component);
}

std::string Release::getCaution() const { return isCurrent() ? std::string() : caution; }

std::string Release::getDisplayTag() const {
    if (isCurrent()) return "currently installed";
    if (!display_tag.empty()) return display_tag;
    return tags.toString();
}

std::string Release::getDetailsUrl() const { return expandGlobalVariables(details_url); }

// Hiding takes both a context bit and a condition bit that applies. A policy of 1025 (HIDE_CLI and
// HIDE_AUTOASSIGNED) hides a release without tags in the HIDE_CLI context and nowhere else;
// HIDE_CLI alone hides nothing. A current release is shown whatever the policy says.
bool Release::isShownIn(unsigned context, bool filtered) const {
    if (isCurrent()) return true;
    if ((context & hide_policy & HIDE_CONTEXTS) == 0) return true;
    const bool hidden = ((hide_policy & HIDE_AUTOASSIGNED) && tags.empty()) ||
                        (!filtered && (hide_policy & HIDE_NONFILTERED)) ||
                        (filtered && (hide_policy & HIDE_FILTERED));
    return !hidden;
}
