// The download line: what the console shows and what the log file keeps
// while the fetcher's holder moves from file to file and a download changes
// its byte and retry counters; then the same through a real fetcher against
// a loopback HTTP server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/base/Log.h"
#include "common/base/Messages.h"
#include "common/base/md5.h"
#include "installer/download/DownloadProgress.h"
#include "installer/download/Downloader.h"
#include "installer/download/FileFetcher.h"
#include "unit/download_servers.h"
#include "unit/progress_lines.h"

namespace {

typedef ProgressValue<unsigned long> PV;
typedef std::vector<std::string> Lines;

const char* const kLog = "/tmp/download_render_test.log";

std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

class DownloadRenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Log::file_threshold = 2;
        Log::console_threshold = 0;
        Log::open_file(kLog, true);
        msg(msgkey::download_file);  // the catalog's own start-up lines come first
    }
    void SetUp() override {
        Log::console_progress = true;
        // No earlier notification may look like the first one of a test.
        PV reset(0, 0);
        reset.setText("\x01 reset");
    }
    void TearDown() override { Log::console_progress = false; }

    // The run's holder with a file counter of `files` files.
    std::shared_ptr<PV> runWith(DownloadProgress& run, unsigned long files) {
        auto total = std::make_shared<PV>(0, files);
        run.renderer()->attachTotalProgress(total);
        return total;
    }
};

TEST_F(DownloadRenderTest, PercentageRedrawsOnlyWhenItChangesAndTheLogKeepsEachEnding) {
    DownloadProgress run;
    runWith(run, 2);
    auto bytes = std::make_shared<PV>(0, 0);
    auto file = std::make_unique<DownloadProgress>(run, "pool/a.rpm");

    testutil::ProgressCapture moving(kLog);
    run.renderer()->attachFileProgress(bytes, std::make_shared<PV>(0, 3));
    for (unsigned long got = 1; got <= 999; ++got) bytes->set(got, 1000);
    moving.stop();
    EXPECT_EQ(testutil::screen(moving.console()).back(), "Downloading file (1 of 2) pool/a.rpm: 99%")
        << "99.9 per cent is cut, not rounded";
    // 999 byte callbacks: one redraw per percentage, 0 to 99.
    EXPECT_EQ(count(moving.console(), "Downloading file"), 100u);
    EXPECT_EQ(moving.fileLines(), Lines({"Downloading file (1 of 2) pool/a.rpm: 0%"}));
    EXPECT_EQ(run.renderer()->shown(), DownloadProgressRenderer::SHOWN_PERCENT);

    testutil::ProgressCapture finishing(kLog);
    bytes->set(1000, 1000);
    EXPECT_EQ(run.renderer()->shown(), DownloadProgressRenderer::SHOWN_FINAL);
    file.reset();
    finishing.stop();
    EXPECT_EQ(testutil::screen(finishing.console()).back(),
              "Downloading file (1 of 2) pool/a.rpm: 100% was finished.");
    EXPECT_EQ(finishing.fileLines(), Lines({"Downloading file (1 of 2) pool/a.rpm: 100% was finished."}));
    EXPECT_EQ(run.renderer()->shown(), DownloadProgressRenderer::SHOWN_NOTHING);
    EXPECT_FALSE(run.renderer()->byteProgress()) << "the file's counters are dropped with its holder";
}

TEST_F(DownloadRenderTest, LogLinesOfAWholeRun) {
    // Two files: one fetched with a retry, one already present. The file
    // gets a line per change of ending, and the run's end once.
    DownloadProgress run;
    runWith(run, 2);
    testutil::ProgressCapture capture(kLog);
    {
        DownloadProgress file(run, "a.rpm");
        auto bytes = std::make_shared<PV>(0, 0);
        auto retries = std::make_shared<PV>(0, 3);
        run.renderer()->attachFileProgress(bytes, retries);
        bytes->set(50, 100);
        retries->setText("Connection reset. Will retry in 5 second(s)...");
        bytes->set(0, 0);
        retries->advance("");
        for (unsigned long got = 0; got <= 100; got += 10) bytes->set(got, 100);
    }
    {
        DownloadProgress file(run, "b.rpm");
        file.setCompleted();
    }
    capture.stop();
    EXPECT_EQ(capture.fileLines(),
              Lines({"Downloading file (1 of 2) a.rpm: 0%",
                     "Downloading file (1 of 2) a.rpm: Connection reset. Will retry in 5 second(s)...",
                     "Downloading file (1 of 2) a.rpm (retry 1 of 3): 0%",
                     "Downloading file (1 of 2) a.rpm (retry 1 of 3): 100% was finished.",
                     "Downloading file (2 of 2) b.rpm: completed.", "All files were downloaded.", ""}));
    EXPECT_EQ(count(capture.console(), "All files were downloaded."), 1u);
    const Lines screen = testutil::screen(capture.console());
    ASSERT_GE(screen.size(), 2u);
    EXPECT_EQ(screen[screen.size() - 2], "All files were downloaded.");
    EXPECT_EQ(screen.back(), "") << "the progress line is ended";
}

TEST_F(DownloadRenderTest, WithoutAFileTotal) {
    // Console rewriting on: the count part is missing and finish ends the
    // line. Off: every change is a whole console line and finish adds none.
    for (bool rewriting : {true, false}) {
        SCOPED_TRACE(rewriting ? "rewriting" : "plain lines");
        Log::console_progress = rewriting;
        DownloadProgress run;
        testutil::ProgressCapture capture(kLog);
        {
            DownloadProgress file(run, "x.tgz");
            auto bytes = std::make_shared<PV>(0, 0);
            run.renderer()->attachFileProgress(bytes, std::make_shared<PV>(0, 3));
            bytes->set(10, 10);
        }
        capture.stop();
        if (rewriting) {
            EXPECT_EQ(testutil::screen(capture.console()),
                      Lines({"Downloading file x.tgz: 100% was finished.", ""}));
        } else {
            EXPECT_EQ(capture.console(),
                      "Downloading file x.tgz: 0%\nDownloading file x.tgz: 100% was finished.\n");
        }
        EXPECT_EQ(count(capture.console(), "All files"), 0u);
    }
}

TEST_F(DownloadRenderTest, NextFileDrawsNothingUntilItsCountersArrive) {
    DownloadProgress run;
    runWith(run, 3);
    testutil::ProgressCapture capture(kLog);
    { DownloadProgress file(run, "a.rpm"); }
    capture.stop();
    EXPECT_EQ(capture.console(), "");
    EXPECT_EQ(capture.fileLines(), Lines());
}

TEST_F(DownloadRenderTest, PastTheFileTotalIsAnInternalError) {
    DownloadProgress run;
    runWith(run, 1);
    { DownloadProgress first(run, "a"); }
    try {
        DownloadProgress second(run, "b");
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.eclass, 3);
    }
}

TEST_F(DownloadRenderTest, QuietRunKeepsTheConsoleClear) {
    DownloadProgress run;
    runWith(run, 1);
    run.renderer()->setQuiet(true);
    testutil::ProgressCapture capture(kLog);
    {
        DownloadProgress file(run, "products.inf3");
        auto bytes = std::make_shared<PV>(0, 0);
        run.renderer()->attachFileProgress(bytes, std::make_shared<PV>(0, 3));
        bytes->set(5, 5);
    }
    capture.stop();
    EXPECT_EQ(capture.console(), "");
    EXPECT_EQ(capture.fileLines(), Lines({"Downloading file (1 of 1) products.inf3: 0%",
                                          "Downloading file (1 of 1) products.inf3: 100% was finished.",
                                          "All files were downloaded."}));
}

// The fetcher drives the same lines over a real transfer.
TEST_F(DownloadRenderTest, FetcherOverLoopbackHttp) {
    testsrv::run("rm -rf /tmp/drt && mkdir -p /tmp/drt");
    testsrv::HttpServer http("/tmp/drt/http");
    http.put("products.inf3", "<catalog/>\n");
    http.put("pool/big.rpm", std::string(3 << 20, 'b'));
    Downloader::wait_fn previousWait = Downloader::setWaitFunction([](unsigned) {});

    FileFetcher fetcher(http.url("products.inf3"), "/tmp/drt/target");
    auto files = std::make_shared<PV>(0, 2);
    fetcher.observeProgress(files);
    const std::string sum = md5_file(http.root + "/pool/big.rpm");
    testutil::ProgressCapture capture(kLog);
    fetcher.getFile("pool/big.rpm", sum);
    fetcher.getFile("pool/big.rpm", sum);
    capture.stop();
    Downloader::setWaitFunction(previousWait);

    const Lines lines = capture.fileLines();
    std::vector<std::string> drawn;
    for (const std::string& l : lines)
        if (l.rfind("Downloading file", 0) == 0 || l.rfind("All files", 0) == 0) drawn.push_back(l);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), "All files were downloaded.");
    EXPECT_EQ(drawn[drawn.size() - 2], "Downloading file (2 of 2) pool/big.rpm: completed.");
    EXPECT_EQ(drawn[drawn.size() - 3], "Downloading file (1 of 2) pool/big.rpm: 100% was finished.");
    // The transfer made many byte callbacks; the console redrew at most once
    // per percentage, and the log kept only the changes of ending.
    EXPECT_LE(count(capture.console(), "Downloading file (1 of 2)"), 102u);
    EXPECT_LE(drawn.size(), 5u);
}

// A transfer cut off half-way: the line shows the retry message while the
// downloader waits, then the retry count beside the name until the end.
TEST_F(DownloadRenderTest, RetryOverLoopbackHttp) {
    testsrv::run("rm -rf /tmp/drt2 && mkdir -p /tmp/drt2");
    testsrv::HttpServer http("/tmp/drt2/http");
    http.put("products.inf3", "<catalog/>\n");
    http.put("a.bin", std::string(200000, 'a'));
    Downloader::wait_fn previousWait = Downloader::setWaitFunction([](unsigned) {});

    FileFetcher fetcher(http.url("products.inf3"), "/tmp/drt2/target");
    fetcher.observeProgress(std::make_shared<PV>(0, 1));
    testutil::ProgressCapture capture(kLog);
    fetcher.getFile("_/interrupt-once/a.bin");
    capture.stop();
    Downloader::setWaitFunction(previousWait);

    Lines drawn;
    for (const std::string& l : capture.fileLines())
        if (l.rfind("Downloading file", 0) == 0 || l.rfind("All files", 0) == 0) drawn.push_back(l);
    const std::string name = "Downloading file (1 of 1) _/interrupt-once/a.bin";
    ASSERT_EQ(drawn.size(), 5u) << ::testing::PrintToString(drawn);
    EXPECT_EQ(drawn[0], name + ": 0%");
    EXPECT_EQ(drawn[1].rfind(name + ": ", 0), 0u) << drawn[1];
    const std::string wait = ". Will retry in 3 second(s)...";
    EXPECT_EQ(drawn[1].substr(drawn[1].size() - wait.size()), wait) << "one log line for the whole wait";
    EXPECT_EQ(drawn[2], name + " (retry 1 of 3): 0%");
    EXPECT_EQ(drawn[3], name + " (retry 1 of 3): 100% was finished.");
    EXPECT_EQ(drawn[4], "All files were downloaded.");
    // The console counted the wait down in place.
    EXPECT_NE(capture.console().find(". Will retry in 1 second(s)..."), std::string::npos);
}

}  // namespace
