// The addon repository processor.
#include "installer/sysconfig/RepositoryProcessor.h"

#include <set>

#include "common/base/Log.h"
#include "installer/catalog/Build.h"
#include "installer/components/CdComponent.h"
#include "installer/sources/SourceManager.h"
#include "installer/sources/SourceOrvik.h"
#include "installer/sysconfig/SystemSpecificConfigurator.h"

// Compares the builds wanted by the selection with the builds whose distribution sources are
// registered, and adds or drops sources where the two differ. visit() gathers the wanted side in
// builds_; finish() reads the registered side from the source manager and acts on the difference.
// The walk must be complete before finish() runs: a build judged on part of its components could
// lose sources it still needs.
RepositoryProcessor::RepositoryProcessor(Repository* repository, FileFetcher* fetcher, SourceManager* sourceManager,
                                         SystemSpecificConfigurator* configurator)
    : repository_(repository), fetcher_(fetcher), sourceManager_(sourceManager), configurator_(configurator) {
    Log(3) << "DEBUG: Determining components that need to be obtained from addons repositories...";
}

RepositoryProcessor::~RepositoryProcessor() = default;

void RepositoryProcessor::visit(CdComponent& component) {
    // The lookup enters a build as false at its first component, and later components can only
    // turn it true: false, true, false ends as needed. Builds without a visited component get no
    // entry, so finish() leaves their sources alone.
    bool& needed = builds_[component.getBuild()];
    if (component.willBeInstalled()) needed = true;
}

void RepositoryProcessor::finish() {
    // Taken once, before anything changes.
    std::set<std::shared_ptr<Build>> active;
    for (const auto& s : sourceManager_->getSources())
        if (auto* dist = dynamic_cast<SourceDistOrvik*>(s.get()))
            if (std::shared_ptr<Build> b = dist->getBuild()) active.insert(b);

    bool changed = false;
    for (const auto& entry : builds_) {
        const bool isActive = active.count(entry.first) != 0;
        if (entry.second && !isActive) {
            Log(3) << "DEBUG: activating repositories from " << *entry.first << ".";
            sourceManager_->addBuildSource(*fetcher_, entry.first);
            changed = true;
        } else if (!entry.second && isActive) {
            Log(3) << "DEBUG: deactivating repositories from " << *entry.first << ".";
            sourceManager_->dropSource(entry.first);
            changed = true;
        }
    }
    if (changed && configurator_) {
        Log(2) << "Info: dynamic components selection was changed, reconfiguring sources.";
        configurator_->updateSources();
    }
}
