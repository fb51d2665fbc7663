// The order the configurator base keeps for every configurator: configure
// once, check text worked out once, queries only after configuration, and
// an end that touches nothing for a configurator that never configured.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/error.h"
#include "installer/sysconfig/SystemSpecificConfigurator.h"
#include "unit/error_support.h"

namespace {

using testutil::caught;

// Records which operations ran.
class Recording : public SystemSpecificConfigurator {
public:
    std::vector<std::string> calls;
    // Makes doConfigureSystem throw, to stand for a system that cannot be configured.
    bool failConfigure = false;

    void updateSources() override { calls.push_back("update"); }
    Installer* createInstaller(ComponentManager*) override { return nullptr; }

protected:
    Package* doGetAvailablePackage(const std::string& name) override {
        calls.push_back("get " + name);
        return nullptr;
    }
    void doConfigureSystem() override {
        // Recorded before the throw, so a failed attempt still leaves its "configure" entry in
        // calls.
        calls.push_back("configure");
        if (failConfigure) throw error(4, 1, 1, 2) << "configuration failed";
    }
    std::string doCheckConfiguration() override {
        calls.push_back("check");
        return "mind the sources";
    }
    void removeTemporaryConfiguration() override { calls.push_back("remove"); }
    // willCommit() is read when the hook runs, so the entry shows the decision in force at that
    // moment, not the one first asked for.
    void finishPersistentConfiguration() override { calls.push_back(willCommit() ? "commit" : "rollback"); }
};

}  // namespace

TEST(ConfiguratorBase, OrderOfOperations) {
    Recording c;
    error e = caught([&] { c.getAvailablePackage("a"); });
    EXPECT_EQ(e.message(), "Internal error: improper sequence of called functions.\n");
    EXPECT_EQ(e.eclass, 3);
    EXPECT_EQ(caught([&] { c.checkConfiguration(); }).eclass, 3);
    // Unlike the two queries above, the three ending calls raise nothing before configuration;
    // they return without reaching their hooks.
    c.removeTemporary();
    c.finishPersistent();
    c.rollback();
    EXPECT_TRUE(c.calls.empty()) << "nothing runs before the configuration";

    c.configureSystem();
    // The refused second call never reaches the hook: the final list holds a single "configure".
    EXPECT_EQ(caught([&] { c.configureSystem(); }).eclass, 3);
    // Three calls give the same text but only one "check" entry, as the first answer is kept.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.checkConfiguration(), "mind the sources");
    c.getAvailablePackage("a");
    c.setCommitChanges();
    // Overrides the commit requested just before, and the decision lasts: the later
    // finishPersistent() also records "rollback".
    c.rollback();
    c.removeTemporary();
    c.finishPersistent();
    EXPECT_EQ(c.calls, (std::vector<std::string>{"configure", "check", "get a", "rollback", "remove", "rollback"}));
}

TEST(ConfiguratorBase, FailedConfigurationStaysUninitialised) {
    Recording c;
    c.failConfigure = true;
    EXPECT_EQ(caught([&] { c.configureSystem(); }).message(), "configuration failed\n");
    EXPECT_FALSE(c.isInitialised());
    // The exception left the object unconfigured, so neither ending call adds an entry after
    // "configure".
    c.removeTemporary();
    c.finishPersistent();
    EXPECT_EQ(c.calls, std::vector<std::string>{"configure"});
}
