#pragma once
// The package sources of the loaded build files: the packages the build
// files declare themselves (bootstrapper, updates, thirdparty, extension
// catalog). They have nothing to read; what was added is their brief
// information, and they withdraw their packages when the repository asks
// for full information.
#include <memory>

#include "common/packages/PackageSource.h"

class Build;
class Package;

class SourceConfig : public Source {
public:
    explicit SourceConfig(Repository* repository) : Source(repository) {}
    ~SourceConfig() override;

    // Adds the package to the repository with this source as its source;
    // the repository may refuse it (ignore patterns).
    void addPackage(Package* package);

protected:
    void doGetBrief() override {}
    void doGetFull() override;
};

// The packages of one lazy addon's build file; remembers that build, so
// that a component of the addon accepts only packages of its own build.
class SourceConfigLazyAddon : public SourceConfig {
public:
    SourceConfigLazyAddon(Repository* repository, std::weak_ptr<Build> build)
        : SourceConfig(repository), build_(std::move(build)) {}
    ~SourceConfigLazyAddon() override;

    std::weak_ptr<Build> getAddonBuild() const { return build_; }

private:
    std::weak_ptr<Build> build_;
};
