// Customer-feedback preference files and the send decision. Runs inside the
// test namespaces, so /var/tessaline is a private overlay.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "installer/driver/Feedback.h"
#include "unit/test_files.h"
#include "common/base/error.h"

namespace {

using testutil::slurp;
using testutil::spit;

const std::string DIR = "/var/tessaline";

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone. Every failure of the call, not only a missing name, reads as "does not exist".
bool exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Each test starts with no directory at all, so the calls under test have to cope with that unless
// the test creates it first.
class FeedbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The assertion only leaves SetUp. Gtest then skips the test body, but where a test calls
        // SetUp by hand in a loop, the loop goes on after a failure here.
        ASSERT_EQ(0, system(("rm -rf " + DIR).c_str()));
    }
    void TearDown() override { (void)system(("rm -rf " + DIR).c_str()); }
};

TEST_F(FeedbackTest, StateFollowsTheMarkersDisabledWins) {
    struct {
        bool enabled, disabled;
        int state;
    } cases[] = {
        {false, false, feedback::UNDECIDED},
        {true, false, feedback::ENABLED},
        {false, true, feedback::DISABLED},
        {true, true, feedback::DISABLED},
    };
    for (const auto& c : cases) {
        // Wipes the markers of the previous row. Without it the mkdir below fails on the second
        // row, and the enabled marker of row two would still be there in row three.
        SetUp();
        ASSERT_EQ(0, ::mkdir(DIR.c_str(), 0755));
        if (c.enabled) spit(feedback::ENABLED_MARKER, "");
        if (c.disabled) spit(feedback::DISABLED_MARKER, "");
        EXPECT_EQ(c.state, feedback::state()) << c.enabled << c.disabled;
        // Both predicates have to agree with the state, so for DISABLED both are false.
        EXPECT_EQ(c.state == feedback::ENABLED, feedback::isEnabled());
        EXPECT_EQ(c.state == feedback::UNDECIDED, feedback::isUndefined());
    }
}

TEST_F(FeedbackTest, DisablingWithoutDirectoryCreatesItAndAPrivateMarker) {
    feedback::setEnabled(false);
    EXPECT_EQ(feedback::DISABLED, feedback::state());
    struct stat st;
    ASSERT_EQ(0, ::stat(feedback::DISABLED_MARKER, &st));
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so the mode has to be
    // exactly 0600.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(0, st.st_size);
    EXPECT_FALSE(exists(feedback::ENABLED_MARKER));
}

TEST_F(FeedbackTest, EnablingWithBothMarkersRemovesTheDisabledOne) {
    ASSERT_EQ(0, ::mkdir(DIR.c_str(), 0755));
    spit(feedback::ENABLED_MARKER, "");
    spit(feedback::DISABLED_MARKER, "");
    // With both markers present the state is DISABLED, so writing the enabled marker is not
    // enough: the other one has to go.
    feedback::setEnabled(true);
    EXPECT_TRUE(exists(feedback::ENABLED_MARKER));
    EXPECT_FALSE(exists(feedback::DISABLED_MARKER));
    EXPECT_EQ(feedback::ENABLED, feedback::state());
    feedback::setEnabled(false);
    EXPECT_FALSE(exists(feedback::ENABLED_MARKER));
    EXPECT_EQ(feedback::DISABLED, feedback::state());
}

TEST_F(FeedbackTest, MarkerThatCannotBeChangedRaisesAndKeepsTheOldState) {
    // The directory stands as a plain file: nothing can be created in it.
    spit(DIR, "");
    EXPECT_THROW(feedback::setEnabled(true), error);
    ASSERT_EQ(0, ::unlink(DIR.c_str()));
    // A directory under the disabled marker's name cannot be removed.
    ASSERT_EQ(0, ::mkdir(DIR.c_str(), 0755));
    // The directory gets a file inside, so neither unlink nor rmdir can take it away.
    ASSERT_EQ(0, ::mkdir(feedback::DISABLED_MARKER, 0755));
    spit(std::string(feedback::DISABLED_MARKER) + "/x", "");
    EXPECT_THROW(feedback::setEnabled(true), error);
    // A refusal that could not be removed must not end up with a fresh consent marker beside it.
    EXPECT_FALSE(exists(feedback::ENABLED_MARKER));
}

TEST_F(FeedbackTest, ValueFilesHoldTheExactBytesAndProductIsTrimmed) {
    // The directory is missing here, so setting a value has to create it too. Only the getter
    // trims; the file keeps the space and the newline.
    feedback::setProduct(" sitebuilder\n");
    EXPECT_EQ(" sitebuilder\n", slurp(feedback::PRODUCT_FILE));
    EXPECT_EQ("sitebuilder", feedback::getProduct());
    feedback::setGroupId("g-42");
    EXPECT_EQ("g-42", slurp(feedback::GROUP_ID_FILE));
    // A shorter value replaces the longer one completely.
    feedback::setProduct("x");
    EXPECT_EQ("x", slurp(feedback::PRODUCT_FILE));

    // White space alone trims to an empty name, which gives the same default as a missing file.
    feedback::setProduct(" \n\t");
    EXPECT_EQ("orvik", feedback::getProduct());
    ASSERT_EQ(0, ::unlink(feedback::PRODUCT_FILE));
    EXPECT_EQ("orvik", feedback::getProduct());
}

TEST_F(FeedbackTest, ValueFileThatCannotBeWrittenIsAnError) {
    ASSERT_EQ(0, ::mkdir(DIR.c_str(), 0755));
    // A directory that is not empty can neither be opened for writing nor be replaced by renaming
    // a file over it.
    ASSERT_EQ(0, ::mkdir(feedback::PRODUCT_FILE, 0755));
    spit(std::string(feedback::PRODUCT_FILE) + "/keep", "");
    EXPECT_THROW(feedback::setProduct("orvik"), error);

    ASSERT_EQ(0, system(("rm -rf " + DIR).c_str()));
    spit(DIR, "not a directory");
    EXPECT_ANY_THROW(feedback::setGroupId("g"));
}

TEST_F(FeedbackTest, MaySendNeedsTheCatalogAndTheAdministratorsYes) {
    // The unattended flag cannot be cleared, so the interactive cases come first.
    struct Case {
        bool available;
        int state;
        bool may;
    };
    auto check = [&](const Case* begin, const Case* end, const char* phase) {
        for (const Case* c = begin; c != end; ++c) {
            SetUp();
            // An undecided row writes nothing, because SetUp has just removed the markers and
            // setEnabled would leave one of them.
            if (c->state != feedback::UNDECIDED) feedback::setEnabled(c->state == feedback::ENABLED);
            feedback::setAvailable(c->available);
            EXPECT_EQ(c->may, feedback::maySend()) << phase << " available=" << c->available
                                                   << " state=" << c->state;
        }
    };
    const Case interactive[] = {
        {false, feedback::ENABLED, false}, {true, feedback::ENABLED, true},
        {true, feedback::DISABLED, false}, {true, feedback::UNDECIDED, false},
    };
    check(std::begin(interactive), std::end(interactive), "interactive");
    feedback::setUnattendedRun();
    // Only the undecided row with a catalog changes against the interactive table, from false to
    // true. An explicit no still forbids sending, and so does a missing catalog.
    const Case unattended[] = {
        {false, feedback::UNDECIDED, false}, {true, feedback::UNDECIDED, true},
        {true, feedback::DISABLED, false},   {true, feedback::ENABLED, true},
    };
    check(std::begin(unattended), std::end(unattended), "unattended");
    // The availability flag lives in the process, not in the directory, so TearDown would not
    // reset the true that the last row left.
    feedback::setAvailable(false);
}

}  // namespace
