// The librpm transaction against real packages built with rpmbuild,
// installed into a private root and database and checked with rpm -q.
#include <gtest/gtest.h>

#include "common/base/Messages.h"
#include "installer/install/RpmTransaction.h"
#include "unit/error_support.h"
#include "unit/install/rpm_fixture.h"

using rpmtest::RpmWorld;
using rpmtest::Spec;
typedef std::vector<std::string> names;

namespace {

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

}  // namespace

// Installs, upgrades and erases in one transaction each, as one unit.
TEST(RpmTransaction, InstallsUpgradesAndErasesInThePrivateDatabase) {
    RpmWorld w;
    const Spec a1 = Spec("cyc-a").req("cyc-b"), b1 = Spec("cyc-b").req("cyc-a");
    const Spec a2 = Spec("cyc-a", "2.0"), multi64 = Spec("multi", "1.0", "x86_64"),
               multi32 = Spec("multi", "1.0", "i686");
    w.build({a1, b1, a2, multi64, multi32});

    {
        // Two packages that need each other go in only together.
        RpmTransaction t(w.target());
        t.addInstall(w.file(a1));
        t.addInstall(w.file(b1));
        t.run();
        EXPECT_EQ(t.returnCode(), 0);
    }
    EXPECT_EQ(w.installed(), (names{"cyc-a-1.0-1.noarch", "cyc-b-1.0-1.noarch"}));

    {
        // The upgrade replaces the older version; b leaves in the same run,
        // which it could not alone while a-1.0 needed it.
        RpmTransaction t(w.target());
        t.addInstall(w.file(a2));
        EXPECT_TRUE(t.addErase("cyc-b"));
        EXPECT_FALSE(t.addErase("never-installed"));
        t.addInstall(w.file(multi64));
        t.addInstall(w.file(multi32));
        t.run();
        EXPECT_EQ(t.describe(), "rpm -U --root '" + w.root() + "' --dbpath '/var/lib/rpm' '" + w.file(a2) + "' '" +
                                    w.file(multi64) + "' '" + w.file(multi32) + "' ; rpm -e --root '" + w.root() +
                                    "' --dbpath '/var/lib/rpm' 'cyc-b'");
    }
    EXPECT_EQ(w.installed(), (names{"cyc-a-2.0-1.noarch", "multi-1.0-1.i686", "multi-1.0-1.x86_64"}));
}

// Each way a transaction fails leaves the database as it was and names the
// cause in its output.
TEST(RpmTransaction, FailuresChangeNothingAndTellWhy) {
    RpmWorld w;
    const Spec base("base"), needy = Spec("needy").req("not-there"), broken = Spec("broken").failingPre(),
                      clash = Spec("clash").conf("base");
    w.build({base, needy, broken, clash});
    w.rpmInstall({base});

    struct Case {
        const char* label;
        Spec spec;
        std::string message;
        const char* output;
    };
    const Case cases[] = {
        {"unmet requirement", needy, msg(msgkey::err_rpmtrans_check), "not-there is needed by needy-1.0-1.noarch"},
        {"conflict with an installed package", clash, msg(msgkey::err_rpmtrans_check), "conflicts with"},
        {"failing scriptlet", broken, msg(msgkey::err_rpmtrans_err), "pre failed for broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RpmTransaction t(w.target());
        t.addInstall(w.file(c.spec));
        error e = testutil::caught([&] { t.run(); });
        EXPECT_EQ(e.lines.front(), c.message);
        EXPECT_TRUE(contains(t.output(), c.output)) << t.output();
        EXPECT_EQ(w.installed(), (names{"base-1.0-1.noarch"}));
    }
    {
        RpmTransaction t(w.target());
        testutil::spit(w.rpmsDir() + "/junk.rpm", "not a package");
        error e = testutil::caught([&] { t.addInstall(w.rpmsDir() + "/junk.rpm"); });
        EXPECT_TRUE(contains(e.message(), "junk.rpm")) << e.message();
        EXPECT_EQ(t.returnCode(), -1);
    }
}
