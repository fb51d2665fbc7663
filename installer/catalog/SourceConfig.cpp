/*
 * Ties declared packages to their source in the repository, and withdraws them when full
 * information is requested.
 */
#include "installer/catalog/SourceConfig.h"

#include "common/packages/Repository.h"

SourceConfig::~SourceConfig() = default;

void SourceConfig::addPackage(Package* package) { repository->addPackage(package, this); }

void SourceConfig::doGetFull() { removePackages(); }

SourceConfigLazyAddon::~SourceConfigLazyAddon() { build_.reset(); }
