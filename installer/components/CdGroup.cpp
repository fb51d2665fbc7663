// The named group base shared by radio groups and sub groups.
#include "installer/components/CdGroup.h"

#include "installer/catalog/Build.h"

CdGroup::CdGroup(const std::string& name, const std::string& description, std::shared_ptr<Build> build)
    : name_(name), description_(description), build_(std::move(build)) {}

CdGroup::~CdGroup() = default;

std::string CdGroup::getDescription() const { return description_; }

std::string CdGroup::getProductName() const { return productNameOfBuild(build_.get()); }
