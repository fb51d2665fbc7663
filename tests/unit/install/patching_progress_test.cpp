// The patch line: the patch counter's text filled with its counts, the
// closing line once the counter reaches its total, and texts that do not
// read as a format.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "installer/install/PatchingProgressRenderer.h"
#include "unit/progress_lines.h"

namespace {

// Drives a patch counter through PatchingProgressRenderer and compares the text that reaches the
// log file and the console with exact lines. A test attaches its counter to a renderer, steps it
// under a ProgressCapture, and reads the captured lines after stop(). The console progress switch
// and the thresholds are state shared through Log, so the fixture turns the switch on before a
// test and off after it.
typedef ProgressValue<unsigned long> PV;
typedef std::vector<std::string> Lines;

const char* const kLog = "/tmp/patching_progress_test.log";

class PatchingProgressTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Log::file_threshold = 2;
        Log::console_threshold = 0;
        Log::open_file(kLog, true);
        msg(msgkey::mu_all_done);  // the catalog's own start-up lines come first
    }
    void SetUp() override {
        Log::console_progress = true;
        PV reset(0, 0);
        reset.setText("\x01 reset");
    }
    void TearDown() override { Log::console_progress = false; }

    // The path becomes part of the format text rather than an argument filled in later, so a
    // percent sign in a path can break the format.
    static std::string patching(const std::string& path) {
        return msg(msgkey::mu_patching_file) + msg(msgkey::mu_total_progress) + path;
    }
};

TEST_F(PatchingProgressTest, LinesOfAPatchRun) {
    // The items first count themselves, then step through.
    auto counter = std::make_shared<PV>(0, 0);
    auto renderer = PatchingProgressRenderer::create();
    renderer->attach(counter);
    renderer->attach(counter);  // a second attach registers nothing new
    testutil::ProgressCapture capture(kLog);
    // Two extends raise the total to 2 before the first step, so the advances read "1 of 2" and "2
    // of 2", and the second also brings the closing line.
    counter->extend();
    counter->extend();
    counter->advance(patching("/etc/orp/a.conf"));
    counter->advance("Executing (%s of %s) sed -i 's/50%%/60%%/' /etc/orp/b.conf");
    capture.stop();
    EXPECT_EQ(capture.fileLines(), Lines({"Patching file (1 of 2) /etc/orp/a.conf",
                                          "Executing (2 of 2) sed -i 's/50%/60%/' /etc/orp/b.conf",
                                          "All patches were applied.", ""}));
    EXPECT_EQ(testutil::screen(capture.console()), Lines({"All patches were applied.", ""}));
}

TEST_F(PatchingProgressTest, TextsThatAreNoFormatAreShownAsTheyStand) {
    struct Case {
        const char* label;
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {"a lone percent sign in a path", patching("/srv/www/100%/index.php"),
         "Patching file (%s of %s) /srv/www/100%/index.php"},
        {"a conversion of its own in a path", patching("/srv/%d/x"), "Patching file (%s of %s) /srv/%d/x"},
        {"no placeholders", "Patching file /etc/x", "Patching file /etc/x"},
        {"filled, with a total that stays 0: no closing line", patching("/etc/x"),
         "Patching file (1 of 0) /etc/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Nothing extends this counter, so its total stays 0 and the single advance gives "1 of 0"
        // where the text can be filled.
        auto counter = std::make_shared<PV>(0, 0);
        auto renderer = PatchingProgressRenderer::create();
        renderer->attach(counter);
        testutil::ProgressCapture capture(kLog);
        counter->advance(c.text);
        capture.stop();
        EXPECT_EQ(capture.fileLines(), Lines({c.line}));
    }
}

TEST_F(PatchingProgressTest, NothingWithoutATextOrAValue) {
    auto renderer = PatchingProgressRenderer::create();
    auto counter = std::make_shared<PV>(0, 0);
    testutil::ProgressCapture capture(kLog);
    // Rendering with no counter attached must print nothing. The extend below then changes a
    // total, but the counter still has no text to show.
    renderer->render();
    renderer->attach(counter);
    counter->extend();
    capture.stop();
    EXPECT_EQ(capture.console(), "");
    EXPECT_EQ(capture.fileLines(), Lines());
}

}  // namespace
