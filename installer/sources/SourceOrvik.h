#pragma once
// The package repositories of one product build: the build's own directory
// ('b', SourceDistOrvik), the operating-system updates shipped with the
// product ('u'), other vendors' packages ('t') and extras ('x'). Each lies in
// a directory beside the build file on the update source and lists its
// packages in a gzip-compressed file of package cache records.
//
// A source owns a copy of the run's fetcher, offset into its directory, and
// holds its build weakly: it never keeps a build alive, and an expired build
// reads as none. The configurators read the gpgcheck, key, persistence and
// yum repository settings that the source manager puts here.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/packages/PackageSource.h"
#include "installer/download/FileFetcher.h"

class Build;
class Package;

class SourceOrvik : public Source {
public:
    // kind: 'b', 'u', 't' or 'x'; the build's section of that kind must name
    // a directory.
    SourceOrvik(Repository* repository, const FileFetcher& fetcher, const std::shared_ptr<Build>& build,
                char kind);
    ~SourceOrvik() override;

    // Fetches the package's file (checked against its MD5) and makes the
    // local copy the package's file name. Only RPM packages are fetched here.
    void downloadPackage(const Package* package) override;
    bool isRemote() const override { return true; }
    // "OrvikSource_" kind "_" release id.
    std::ostream& print(std::ostream& os) const override;

    void setGpgCheck(bool check, const std::string& key) {
        gpgcheck_ = check;
        signingKey_ = key;
    }
    void setPersistent(bool persistent) { persistent_ = persistent; }
    void setYumRepoId(const std::string& id) { yumRepoId_ = id; }
    void setYumRepoName(const std::string& name) { yumRepoName_ = name; }

    char getKind() const { return kind_; }
    const std::string& getReleaseId() const { return releaseId_; }
    bool getGpgCheck() const { return gpgcheck_; }
    const std::string& getSigningKey() const { return signingKey_; }
    bool isPersistent() const { return persistent_; }
    const std::string& getYumRepoId() const { return yumRepoId_; }
    const std::string& getYumRepoName() const { return yumRepoName_; }
    const FileFetcher& getFetcher() const { return fetcher_; }
    const std::string& getHeadersFile() const { return headersFile_; }
    // The build, or null once it is gone.
    std::shared_ptr<Build> getBuild() const { return build_.lock(); }

protected:
    void doGetBrief() override {}
    // Reads the headers file: every record becomes a package of this kind.
    void doGetFull() override;

private:
    FileFetcher fetcher_;
    std::weak_ptr<Build> build_;
    std::string headersFile_;
    char kind_;
    std::string releaseId_;
    bool gpgcheck_;
    std::string signingKey_;
    bool persistent_;
    std::string yumRepoId_;
    std::string yumRepoName_;
};

// The build's own distribution directory.
class SourceDistOrvik : public SourceOrvik {
public:
    SourceDistOrvik(Repository* repository, const FileFetcher& fetcher, const std::shared_ptr<Build>& build);
    ~SourceDistOrvik() override;
};
