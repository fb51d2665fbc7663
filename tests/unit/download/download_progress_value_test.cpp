#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "installer/download/ProgressValue.h"

namespace {

typedef ProgressValue<unsigned long> PV;

struct Counter : ProgressValueObserver {
    int calls = 0;
    bool fail = false;
    void update() override {
        ++calls;
        if (fail) throw std::runtime_error("observer failed");
    }
};

// Every test starts from a last-notified record no test value repeats.
void resetLastNotified() {
    PV reset(0, 0);
    reset.setText("\x01 reset");
}

class ProgressValueTest : public ::testing::Test {
protected:
    void SetUp() override { resetLastNotified(); }
};

TEST_F(ProgressValueTest, RepeatedStateNotifiesOnceUnlessForced) {
    PV pv;
    auto obs = std::make_shared<Counter>();
    pv.addObserver(obs);
    pv.set(5, 10);
    pv.set(5, 10);
    EXPECT_EQ(obs->calls, 1);
    pv.notify(true);
    EXPECT_EQ(obs->calls, 2);
    pv.setText("file.rpm");
    pv.setText("file.rpm");
    EXPECT_EQ(obs->calls, 3);
}

TEST_F(ProgressValueTest, LastNotifiedRecordIsSharedByAllValues) {
    PV a, b;
    auto oa = std::make_shared<Counter>();
    auto ob = std::make_shared<Counter>();
    a.addObserver(oa);
    b.addObserver(ob);
    a.set(3, 9);
    b.set(3, 9);  // same value, maximum and text as the last notification
    EXPECT_EQ(oa->calls, 1);
    EXPECT_EQ(ob->calls, 0);
    b.set(4, 9);
    EXPECT_EQ(ob->calls, 1);
}

TEST_F(ProgressValueTest, RangeChecksLeaveTheValueUnchanged) {
    struct Case {
        unsigned long value, max;
        bool ok;
    } cases[] = {{11, 10, false}, {11, 0, true}, {10, 10, true}, {0, 0, true}};
    for (const Case& c : cases) {
        PV pv(1, 5);
        if (c.ok) {
            EXPECT_NO_THROW(pv.set(c.value, c.max)) << c.value << "/" << c.max;
            EXPECT_EQ(pv.getValue(), c.value);
        } else {
            try {
                pv.set(c.value, c.max);
                ADD_FAILURE() << c.value << "/" << c.max;
            } catch (const error& e) {
                EXPECT_EQ(e.eclass, 3);
                EXPECT_NE(e.message().find("installer/download/ProgressValue"), std::string::npos);
            }
            EXPECT_EQ(pv.getValue(), 1u);
            EXPECT_EQ(pv.getMax(), 5u);
        }
    }
}

TEST_F(ProgressValueTest, AdvanceAndExtend) {
    PV pv(0, 2);
    auto obs = std::make_shared<Counter>();
    pv.addObserver(obs);
    pv.advance("one");
    pv.advance("two");
    EXPECT_EQ(pv.getValue(), 2u);
    EXPECT_EQ(pv.getText(), "two");
    EXPECT_THROW(pv.advance("three"), error);
    EXPECT_EQ(pv.getValue(), 2u);
    EXPECT_EQ(pv.getText(), "two");
    EXPECT_EQ(obs->calls, 2);

    pv.extend();
    EXPECT_EQ(pv.getMax(), 3u);
    pv.advance("three");
    EXPECT_EQ(pv.getValue(), 3u);

    PV unlimited(7, 0);  // no maximum: advance never fails
    unlimited.advance("");
    EXPECT_EQ(unlimited.getValue(), 8u);
}

TEST_F(ProgressValueTest, ObserversAreWeakAndUnique) {
    PV pv;
    auto kept = std::make_shared<Counter>();
    pv.addObserver(kept);
    pv.addObserver(kept);
    {
        auto gone = std::make_shared<Counter>();
        pv.addObserver(gone);
    }
    pv.set(1, 0);
    EXPECT_EQ(kept->calls, 1);
    EXPECT_EQ(kept.use_count(), 1);  // the value holds no strong reference
}

TEST_F(ProgressValueTest, FailingObserverStillUpdatesTheRecord) {
    PV pv;
    auto bad = std::make_shared<Counter>();
    bad->fail = true;
    pv.addObserver(bad);
    EXPECT_THROW(pv.set(2, 4), std::runtime_error);
    EXPECT_EQ(bad.use_count(), 1);
    // The failed notification was recorded: the same state is not sent again.
    bad->fail = false;
    pv.set(2, 4);
    EXPECT_EQ(bad->calls, 1);
}

}  // namespace
