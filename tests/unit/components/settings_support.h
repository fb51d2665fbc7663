#pragma once
// Shared by the settings tests: a product with one release and one build,
// components of it in chosen states, settings made from XML text, the test
// log file with marks, and the check that the private namespaces of nsrun.sh
// cover the home directory before anything writes to it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "common/system/tinybind.h"
#include "installer/catalog/Build.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/components/CdComponent.h"
#include "installer/components/Param.h"
#include "installer/components/ParamManager.h"
#include "unit/log_capture.h"
#include "unit/test_files.h"

namespace settest {

const std::string kLogPath = "/tmp/settings_test.log";

struct LogEnvironment : testutil::LogEnvironment {
    LogEnvironment() : testutil::LogEnvironment(kLogPath) {}
};

// What the log file gained since the mark was made.
class LogMark {
public:
    LogMark() : start_(testutil::slurp(kLogPath).size()) {}
    std::string text() const { return testutil::slurp(kLogPath).substr(start_); }
    bool has(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    std::size_t start_;
};

// One product with one release and one build; the components made here live
// as long as the object.
class Product {
public:
    explicit Product(const std::string& id = "orvik", const std::string& exportPath = "") {
        product_ = std::make_shared<::Product>(id, id, false);
        release_ = std::make_shared<Release>(product_, "r1", "R1", "", "1.0", "1.0", "1.0");
        // Settled as an installed, current release: a pending micro-update
        // of a component is then noted on it.
        release_->state = Release::STATE_ACTUAL;
        release_->installed_version = "1.0";
        release_->update_mode = Release::UM_UP2DATE;
        build_ = std::make_shared<Build>(release_, "Linux", "Debian", "12", "x86_64", "", "", "b.inf3", "");
        build_->parameters_file = exportPath;
    }

    // A component that this run installs (install or upgrade mode marked for
    // install), or one that it leaves as it is.
    CdComponent* component(const std::string& name, int mode = CdComponent::MODE_INSTALL, bool install = true) {
        auto c = std::make_shared<CdComponent>(build_, name, name, "", Component::keypackages_list_t());
        c->setInstallMode(mode);
        if (install) c->markForInstall();
        components_.push_back(c);
        return c.get();
    }

    const std::shared_ptr<Build>& build() const { return build_; }

private:
    std::shared_ptr<::Product> product_;
    std::shared_ptr<Release> release_;
    std::shared_ptr<Build> build_;
    std::vector<std::shared_ptr<CdComponent>> components_;
};

// A parsed XML text whose root element is handed to the code under test.
class Xml {
public:
    explicit Xml(const std::string& text) {
        doc_.Parse(text.c_str());
        if (doc_.Error()) ADD_FAILURE() << "bad fixture XML: " << doc_.ErrorDesc() << "\n" << text;
    }
    tinybind::element root() { return tinybind::element(doc_.RootElement()); }

private:
    TiXmlDocument doc_;
};

// Creates the settings of one component from the children of a <settings>.
inline void createFrom(ParamManager& m, CdComponent* c, const std::string& settingsXml) {
    Xml xml("<settings>" + settingsXml + "</settings>");
    m.createAll(c, xml.root());
}

// The top-level setting with that id.
inline std::shared_ptr<Param> find(const ParamManager& m, const std::string& id) {
    for (const auto& p : m.getSettings())
        if (p->getId() == id) return p;
    ADD_FAILURE() << "no setting " << id;
    return nullptr;
}

// Whether /root is the private overlay of nsrun.sh, so that whatever a test
// writes to ~/.cadrelle stays out of the machine's own home directory.
inline bool homeIsPrivate() {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // "id parent major:minor root mountpoint options ... - fstype ..."
        std::istringstream words(line);
        std::string w[5];
        for (auto& x : w) words >> x;
        const auto dash = line.find(" - ");
        if (w[4] == "/root" && dash != std::string::npos && line.compare(dash + 3, 8, "overlay ") == 0) return true;
    }
    return false;
}

// Stops a test that would write the real home directory.
#define REQUIRE_PRIVATE_HOME() \
    ASSERT_TRUE(settest::homeIsPrivate()) << "refusing to touch /root/.cadrelle: run through tests/nsrun.sh (ctest does)"

// Where the managers of tests that are not about the component-settings
// file save it: the private /tmp of nsrun.sh.
const std::string kScratchOptions = "/tmp/settings_test_options.ini";

}  // namespace settest
