#pragma once
// An additional package repository published in yum's metadata layout:
// "repodata/repomd.xml" names the primary document (packages with their
// versions, sizes, times and relations) and the file-list document (the
// files of each package). The brief pass reads the primary document, the
// full pass the file lists; package files are fetched on demand.
//
// The constructor already fetches and reads repomd.xml. Packages made here
// live until the process ends (keepPackage); the checksum map only points to
// them. Used by one thread at a time.
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "common/packages/PackageSource.h"
#include "common/system/Opsys.h"
#include "installer/download/FileFetcher.h"

class Package;
class TiXmlElement;

class SourceRepodata : public Source {
public:
    // location: the repository's URL or directory; user and password log in
    // to it; targetDir takes the downloaded files.
    SourceRepodata(Repository* repository, const std::string& location, const std::string& user,
                   const std::string& password, const std::string& targetDir);
    // os: the system whose epoch rules apply (the detected one above).
    SourceRepodata(Repository* repository, const std::string& location, const std::string& user,
                   const std::string& password, const std::string& targetDir, const Opsys& os);
    ~SourceRepodata() override;

    // Fetches the package's file; its local path becomes the file name.
    void downloadPackage(const Package* package) override;
    bool isRemote() const override { return true; }

    const std::string& getPrimaryLocation() const { return primary_; }
    const std::string& getFileListLocation() const { return fileLists_; }

protected:
    void doGetBrief() override;
    void doGetFull() override;

private:
    std::string dependencyText(const TiXmlElement* entry) const;
    bool keepsZeroEpoch(const std::string& name) const;

    FileFetcher fetcher_;
    std::string primary_;
    std::string fileLists_;
    std::map<std::string, Package*> byChecksum_;
    Opsys os_;
};
