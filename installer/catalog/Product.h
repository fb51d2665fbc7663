#pragma once
// A product of the catalog: its id and name, the key packages that tell its
// installed version, and the references the interfaces show.
#include <string>
#include <vector>

class Repository;

class Product {
public:
    typedef std::vector<std::string> names_t;

    // A source of installed package versions: the version of the named
    // package, "" when it is not installed.
    class GetSystemPackage {
    public:
        virtual ~GetSystemPackage();
        virtual std::string operator()(const std::string& name) const = 0;
    };

    // Asks the system's package database directly, through the repository's
    // registered installed-package source.
    class GetPkgVerDirectlyFromSystem : public GetSystemPackage {
    public:
        explicit GetPkgVerDirectlyFromSystem(const Repository* repository) : repository_(repository) {}
        std::string operator()(const std::string& name) const override;

    private:
        const Repository* repository_;
    };

    Product(const std::string& id, const std::string& name, bool hidden_to_install);

    // One list per keypackages element, names in file order.
    const std::vector<names_t>& keypackages() const { return keypackages_; }
    std::vector<names_t>& keypackages() { return keypackages_; }
    // Whether the installed version can be worked out at all: a catalog made
    // of one build file may name no key packages.
    bool hasKeyPackages() const { return !keypackages_.empty() && !keypackages_.front().empty(); }

    // The version the first installed key package reports (lists in order,
    // names in order); "" when none is installed or there are no key
    // packages.
    std::string detectInstalledVersion(const GetSystemPackage& source) const;

    std::string id;
    std::string name;
    bool hidden_to_install;
    names_t upgrade_codes;
    names_t product_codes;
    std::string active_icon;
    std::string disabled_icon;
    std::string product_site;
    std::string kb_article_upgrade_from_not_supported_versions;
    names_t incompatible_with;

private:
    std::vector<names_t> keypackages_;
};
