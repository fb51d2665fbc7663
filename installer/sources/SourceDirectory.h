#pragma once
// Every RPM package file below a local directory, identified by rpm. The
// brief pass lists the files and their name, version and arch; the full pass
// reads each file's header.
#include <string>

#include "common/packages/PackageSource.h"

class SourceDirectory : public Source {
public:
    SourceDirectory(Repository* repository, const std::string& directory);
    ~SourceDirectory() override;

    const std::string& getDirectory() const { return directory_; }

protected:
    void doGetBrief() override;
    void doGetFull() override;

private:
    std::string directory_;
};
