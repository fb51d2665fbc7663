#pragma once
// A release of a product: its versions and thresholds, its builds, and what
// the run worked out about it (availability, update mode, selection, tags).
#include <atomic>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include <memory>

#include "common/packages/Version.h"
#include "installer/catalog/BuildList.h"

class Opsys;
class Product;
class Repository;

// The release tiers a release carries. An empty set stands for the one tier
// "stable". Names are kept trimmed and in lower case; the set has no order of
// its own, so nothing may rely on the order toString() gives.
class ReleaseTags {
public:
    // Replaces the set by the comma-separated names of the text (an empty
    // text gives one empty name).
    void parse(const std::string& text);
    bool contains(const std::string& name) const;
    // "stable" for an empty set, else the names joined with ",".
    std::string toString() const;

    bool empty() const { return names_.empty(); }
    const std::unordered_set<std::string>& names() const { return names_; }

    static std::string normalize(const std::string& text);

private:
    std::unordered_set<std::string> names_;
};

class Release {
public:
    // Availability.
    enum { STATE_UNCHECKED = 0, STATE_NOT_AVAILABLE = 1, STATE_ACTUAL = 2 };
    // What installing the release would mean.
    enum { UM_NOT_CALCULATED = 0, UM_INSTALL = 1, UM_UPDATE = 2, UM_UPGRADE = 3, UM_UP2DATE = 4 };
    // Hide policy bits: display contexts (where) and conditions (when).
    enum : unsigned {
        HIDE_CLI = 1, HIDE_WEB = 2, HIDE_QUERY = 4, HIDE_OTHER = 8, HIDE_CONTEXTS = 15,
        HIDE_FILTERED = 256, HIDE_NONFILTERED = 512, HIDE_AUTOASSIGNED = 1024
    };

    // The three version texts are parsed here; a text Version refuses makes
    // the construction fail.
    Release(std::shared_ptr<Product> product, const std::string& id, const std::string& name,
            const std::string& codename, const std::string& version, const std::string& upgrade_allowed_from,
            const std::string& update_from);

    const std::shared_ptr<Product>& prod() const { return product_; }
    // The name, or the id when the name is empty (log lines).
    const std::string& displayName() const { return name.empty() ? id : name; }

    void addBuild(const std::shared_ptr<Build>& build);
    std::shared_ptr<Build> SelectBestBuild(const Opsys& os) const;
    bool hasUsableBuild(const Opsys& os) const;
    // The other release's product is in this product's incompatible list
    // (one direction only).
    bool isIncompatibleWith(const Release& other) const;
    std::shared_ptr<Build> findBuildByFileName(const std::string& file_name) const;

    // The installed version of the product: the version of the newest
    // package of the first key package name the repository knows; "" when
    // none (also for a product without key packages).
    std::string calculate_current_release(const Repository* repository) const;
    // Works out the installed version, the state and, for an available
    // release, the update mode, for the detected system or the one given.
    void calculateState(const Repository* repository);
    void calculateState(const Repository* repository, const Opsys& os);

    bool isAvailable() const;
    bool isCurrent() const;
    int getUpdateMode() const;
    std::string getUpdateModeName() const;
    std::string getActionName() const;
    int getUpdateGrade() const;
    bool markMajorUpdate();
    bool markMinorUpdate();
    void addNotInstalledComponent(const std::string& component);

    std::string getCaution() const;
    std::string getDisplayTag() const;
    std::string getDetailsUrl() const;
    // Whether the release is shown in one display context (HIDE_CLI,
    // HIDE_WEB or HIDE_QUERY); tiersFiltered: the listing is narrowed to
    // release tiers (tiers asked for, and not a listing of all releases).
    bool isShownIn(unsigned context, bool tiersFiltered) const;

    std::multimap<std::string, std::string> best_with;  // product id -> version text
    std::string id;
    std::string name;
    std::string codename;
    Version version;
    Version upgrade_allowed_from;
    Version update_from;
    std::string details_url;
    std::string hqv_api_version;
    std::string dispatcher_api_version;
    int state;
    // Atomic: the web backend's progress answer reads it (the action name)
    // while the installation job works it out again after installing.
    std::atomic<int> update_mode;
    std::string installed_version;
    std::string caution;
    BuildList builds;
    bool selected;
    ReleaseTags tags;
    std::string display_tag;
    unsigned hide_policy;
    std::vector<std::string> not_installed_components;
    bool major_update;
    bool minor_update;

private:
    void checkState() const;
    std::string modeName(bool action) const;

    std::shared_ptr<Product> product_;
};
