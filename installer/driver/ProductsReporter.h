#pragma once
// The product listing of the catalog queries: every product that has a
// release in the catalog, as a padded text table or as the status document
// with a `products` child.
#include <iosfwd>

#include "common/base/checked_pointer.h"
#include "installer/driver/Reporter.h"

class BuildManager;

class ProductsReporter : public Reporter {
public:
    explicit ProductsReporter(const BuildManager* catalog);
    ~ProductsReporter() override;

    std::ostream& put(std::ostream& os) const override;

private:
    checked_pointer<const BuildManager> catalog_;
};
