// Installed packages from a file of package cache records.
#include "installer/sources/SourceSysCache.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <boost/format.hpp>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/error.h"
#include "common/packages/Repository.h"

// Reads installed packages from a file of cache records into the repository. All the work is in
// doGetBrief, and a file that can't be opened or read ends it with a system error.
SourceSysCache::SourceSysCache(Repository* repository, const std::string& cacheFile)
    : Source(repository), cacheFile_(cacheFile) {}

SourceSysCache::~SourceSysCache() = default;

void SourceSysCache::doGetBrief() {
    struct Closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, Closer> file(std::fopen(cacheFile_.c_str(), "re"));
    if (!file) {
        // Saved at once, as the formatting and logging below may change errno.
        int e = errno;
        Log(1) << boost::format(msg(msgkey::err_syscache_open)) % cacheFile_ << ": " << std::strerror(e);
        throw error::systemError() << boost::format(msg(msgkey::err_syscache_open)) % cacheFile_;
    }
    try {
        repository->addFromCache(file.get(), Package::T_SYSTEM, Repository::DUPS_ADD, this);
    } catch (const error& e) {
        Log(1) << "Error: " << e.message();
        throw error::systemError() << boost::format(msg(msgkey::err_syscache_read)) % cacheFile_;
    }
    // release() keeps Closer from closing the file a second time; closing by hand lets an error be
    // reported.
    if (std::fclose(file.release()) != 0)
        throw error::systemError() << boost::format(msg(msgkey::err_syscache_read)) % cacheFile_;
}
