#pragma once
// The loaded catalog of one run: every release of the update source's
// products and every addon, read from the catalog files, narrowed by the
// run's filters and carrying the user's choice of releases.
#include <list>
#include <set>
#include <string>
#include <vector>

#include <memory>

#include "common/system/tinybind.h"
#include "installer/catalog/Addon.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/CatalogSettings.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"

class FileFetcher;
class Opsys;
class Repository;
class TiXmlElement;

class BuildManager {
public:
    typedef std::vector<std::shared_ptr<Release>> releases_t;
    typedef std::vector<std::shared_ptr<Addon>> addons_t;
    typedef std::list<std::string> names_t;

    // The product the catalog falls back to when none is named.
    static const char* const default_product_id;  // "orvik"

    // One entry of the catalog index.
    struct ProductRef {
        std::string id;
        std::string name;
        std::string reference;  // product or addon file, relative to the source
        bool hidden_to_install = false;
        bool lazy = false;
        std::vector<std::string> incompatible_with;
    };

    // The walk over the catalog: per release visitRelease, visitBuild for
    // each of its builds, leaveRelease; then visitAddon for each addon.
    class Visitor {
    public:
        virtual void visitRelease(const std::shared_ptr<Release>& release) = 0;
        virtual void leaveRelease(const std::shared_ptr<Release>& release);
        virtual void visitAddon(Addon* addon) = 0;
        virtual void visitBuild(Build* build) = 0;
        virtual ~Visitor();
    };

    // Reads the catalog through the fetcher: the named file, or
    // "products.inf3" and then "versions.inf3" when the name is empty. The
    // fetcher is used only here; a const one is read through a copy, which
    // draws a download line of its own. The settings decide what a demand
    // for another installer does and where a build file's extension feed is
    // read.
    BuildManager(FileFetcher* fetcher, const std::string& source_filename,
                 const CatalogSettings& settings = CatalogSettings());
    BuildManager(const FileFetcher* fetcher, const std::string& source_filename,
                 const CatalogSettings& settings = CatalogSettings());
    BuildManager(const BuildManager&) = delete;
    BuildManager& operator=(const BuildManager&) = delete;

    void accept(Visitor& visitor) const;

    // Selection. An empty product id selects across the whole catalog.
    void selectRelease(const std::string& product_id, const std::string& release_id);
    void deselectProduct(const std::string& product_id);
    void deselectAllReleases();
    void selectDefaultRelease();

    // Filters and state, in the order the drivers run them.
    void calculateReleasesState(const Repository* repository);
    void calculateReleasesState(const Repository* repository, const Opsys& os);
    void checkUnsupportedUpgrades(const names_t& tiers);
    void removeNotActualReleases();
    void removeHiddenProductsReleases();
    void cropReleasesByTags(const names_t& tiers, const names_t& keep_ids);
    void removeRelease(const std::weak_ptr<Release>& release);

    // Queries; "first" is in list order, nothing found gives an empty
    // pointer or text.
    std::shared_ptr<Release> findRelease(const std::string& release_id) const;
    std::shared_ptr<Release> findRelease(const std::string& product_id, const std::string& version) const;
    std::shared_ptr<Product> findProduct(const std::string& product_id) const;
    bool isProductSelected(const std::string& product_id) const;
    std::string getSelectedReleaseId(const std::string& product_id) const;
    std::string getSelectedReleaseVersion(const std::string& product_id) const;
    std::vector<std::string> getSelectedReleaseIds() const;
    std::vector<std::string> getCurrentProductIds() const;
    std::string getCurrentReleaseId(const std::string& product_id) const;
    std::string getCurrentReleaseVersion(const std::string& product_id) const;
    std::string getInstalledVersion(const std::string& product_id) const;
    // Whether the last calculateReleasesState found the product installed,
    // through any of its releases: also those dropped since as unavailable.
    bool isProductInstalled(const std::string& product_id) const;
    std::string getLatestReleaseId(const std::string& product_id) const;

    const releases_t& releases() const { return releases_; }
    const addons_t& addons() const { return addons_; }
    // Texts for the user from checkUnsupportedUpgrades.
    const std::vector<std::string>& messages() const { return messages_; }

    // The OR of the values of the hide_tags control words.
    static unsigned parseHidePolicy(const std::string& text);

private:
    void load(FileFetcher& fetcher, const std::string& source_filename);
    void parseVendors(const tinybind::element& root, std::vector<ProductRef>& products,
                      std::vector<ProductRef>& addons);
    static void parseIncompatibleWith(ProductRef& entry, const tinybind::element& element);
    void parseProductFile(const ProductRef& entry, const std::string& path);
    int parseReleases(const TiXmlElement& root, const std::shared_ptr<Product>& product, const std::string& dir);
    void parseRelease(const TiXmlElement& element, const std::shared_ptr<Product>& product,
                      const std::string& dir);
    std::shared_ptr<Build> parseBuild(const std::shared_ptr<Release>& parent, const TiXmlElement& element,
                                        const std::string& dir);
    void parseBestWith(const TiXmlElement& element, const std::shared_ptr<Release>& release);
    void parseAddon(const ProductRef& entry, const std::string& path);
    void loadSingleBuildFile(const std::string& path);
    void insertAddon(const std::shared_ptr<Addon>& addon);

    const CatalogSettings settings_;
    releases_t releases_;
    addons_t addons_;
    std::vector<std::string> messages_;
    std::set<std::string> installed_products_;
    std::string current_file_;
};
