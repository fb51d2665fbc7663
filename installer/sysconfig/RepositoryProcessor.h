#pragma once
// Brings the registered package repositories in line with the selection: a
// build's repositories are worth configuring only while some component of
// the build is, or is going to be, installed. The walk collects, per build,
// whether any of its components will be installed; finish() then adds the
// repositories of needed builds that have none (lazy addons), drops those of
// builds no longer needed, and has the configurator rewrite its
// configuration when anything changed.
//
// A local object of the driver, walked over the whole tree once; a second
// walk right after changes nothing.
#include <map>
#include <memory>

#include "installer/components/ComponentManager.h"

class Build;
class FileFetcher;
class Repository;
class SourceManager;
class SystemSpecificConfigurator;

class RepositoryProcessor : public ComponentManager::Visitor {
public:
    // The configurator may be null: the repositories then change without a
    // rewrite.
    RepositoryProcessor(Repository* repository, FileFetcher* fetcher, SourceManager* sourceManager,
                        SystemSpecificConfigurator* configurator);
    ~RepositoryProcessor() override;

    void visit(CdComponent& component) override;
    void finish() override;

private:
    Repository* repository_;
    FileFetcher* fetcher_;
    SourceManager* sourceManager_;
    SystemSpecificConfigurator* configurator_;
    // Per build (by identity): whether one of its components will be
    // installed.
    std::map<std::shared_ptr<Build>, bool> builds_;
};
