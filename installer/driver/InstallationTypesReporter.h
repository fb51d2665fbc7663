#pragma once
// The installation types (presets) of the products about to be installed:
// per product its types with their descriptions, as text or as the status
// document with a `products` child.
#include <iosfwd>
#include <string>
#include <vector>

#include "common/base/checked_pointer.h"
#include "installer/driver/Reporter.h"

class InstallationTypesReporter : public Reporter {
public:
    // The installation-type list of the loaded builds as the listing reads
    // it: per product its id, its name and its types (each with the first of
    // its names and its description). Empty when no product is installed
    // fresh.
    struct Type {
        std::string name;
        std::string description;
    };
    struct Product {
        std::string id;
        std::string name;
        std::vector<Type> types;
    };
    typedef std::vector<Product> list_t;

    explicit InstallationTypesReporter(const list_t* types);
    ~InstallationTypesReporter() override;

    // An empty list raises a user error: only products not yet installed
    // have installation types to offer.
    std::ostream& put(std::ostream& os) const override;

private:
    checked_pointer<const list_t> types_;
};
