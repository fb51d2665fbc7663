#pragma once
// The installed system packages read from a prepared file of package cache
// records instead of the system's package database.
#include <string>

#include "common/packages/PackageSource.h"

class SourceSysCache : public Source {
public:
    SourceSysCache(Repository* repository, const std::string& cacheFile);
    ~SourceSysCache() override;

    const std::string& getCacheFile() const { return cacheFile_; }

protected:
    void doGetBrief() override;
    void doGetFull() override {}

private:
    std::string cacheFile_;
};
