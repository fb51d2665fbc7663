/*
 * Drives the logger and compares what reaches standard error, the log file and the messages kept
 * in memory. Thresholds, nesting depth, progress mode and the open file are static in Log and
 * carry over from test to test, so a test that changes a setting puts it back. With true as its
 * second argument open_file starts an empty file, with false it appends. The files are read back
 * while still open, so a finished statement must be in them already, unless a batch holds it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/base/Log.h"
#include "unit/test_files.h"

using testutil::slurp;

// Ordered: the pre-file buffer test must run before any file is opened.
TEST(Log, PreFileTextLandsAtTopAfterAppendOpen) {
    testutil::spit("/tmp/log1.log", "old content\n");
    // No file is open yet, so this text is held and lands after the old content once open_file
    // appends; the level 3 line is dropped, not held.
    Log(1) << "before open";
    Log(3) << "debug hidden";
    Log::open_file("/tmp/log1.log", false);
    Log(2) << "after " << 5;
    std::string text = slurp("/tmp/log1.log");
    std::regex re(
        "old content\n"
        "\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6}\\] before open\n"
        "\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6}\\] after 5\n");
    EXPECT_TRUE(std::regex_match(text, re)) << text;
}

TEST(Log, SinksByLevel) {
    Log::open_file("/tmp/log2.log", true);
    testing::internal::CaptureStderr();
    Log(0) << "zero";
    Log(2) << "two";
    Log(3) << "three";
    // At -1 even level 0 stays off standard error, so "silent" is missing from the captured text.
    Log::console_threshold = -1;
    Log(0) << "silent";
    Log::console_threshold = 0;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "zero\n");
    std::string file = slurp("/tmp/log2.log");
    EXPECT_NE(file.find("] zero\n"), std::string::npos);
    EXPECT_NE(file.find("] two\n"), std::string::npos);
    EXPECT_EQ(file.find("three"), std::string::npos);
    std::string summary = Log::summary();
    EXPECT_NE(summary.find("zero\n"), std::string::npos);
    EXPECT_EQ(summary.find("two"), std::string::npos);
}

TEST(Log, PartialThenLineGivesOnePrefix) {
    Log::open_file("/tmp/log3.log", true);
    // false leaves the line open: the next statement goes on in it without a second time stamp.
    Log(2, false) << "part one, ";
    Log(2) << "part two";
    std::string file = slurp("/tmp/log3.log");
    EXPECT_TRUE(std::regex_match(file, std::regex("\\[[^\\]]+\\] part one, part two\n"))) << file;
}

TEST(Log, EmptyPiecesAndLists) {
    Log::open_file("/tmp/log4.log", true);
    // An empty text is written as ~empty, and a list item comes in quotes after a space.
    Log(2) << "" << std::vector<std::string>{""} << true;
    std::string file = slurp("/tmp/log4.log");
    EXPECT_NE(file.find("] ~empty '~empty'true\n"), std::string::npos) << file;
}

TEST(Log, ProgressRewriteArithmetic) {
    Log::console_progress = true;  // locale "C": progress language
    testing::internal::CaptureStderr();
    // Each text is followed by as many backspaces as columns were written, so the next one starts
    // at the same place. "abcd" after 10 characters is padded with 6 spaces to wipe the rest, then
    // takes 10 backspaces; the 12 letters need no padding.
    Log(0, Log::PROGRESS) << "0123456789";
    Log(0, Log::PROGRESS) << "abcd";
    Log(0, Log::PROGRESS) << "ABCDEFGHIJKL";
    std::string err = testing::internal::GetCapturedStderr();
    Log::console_progress = false;
    std::string expected = "0123456789" + std::string(10, '\b') + "abcd" + std::string(6, ' ') +
                           std::string(10, '\b') + "ABCDEFGHIJKL" + std::string(12, '\b');
    EXPECT_EQ(err, expected);
}

TEST(Log, RawOutputFilteredForFile) {
    Log::open_file("/tmp/log5.log", true);
    testing::internal::CaptureStderr();
    {
        Log l(0, Log::PARTIAL);
        // Standard error gets all 8 bytes unchanged; the file loses the tab, the carriage return
        // and both bytes of the accented letter.
        const char raw[] = "a\tb\rc\xc3\xa9\n";
        l.write_raw(raw, sizeof raw - 1);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "a\tb\rc\xc3\xa9\n");
    std::string file = slurp("/tmp/log5.log");
    EXPECT_NE(file.find("] abc\n"), std::string::npos) << file;
}

TEST(Log, NestingMarksEvenBelowThreshold) {
    Log::open_file("/tmp/log6.log", true);
    Log::nesting_depth = 2;
    Log(3) << "hidden";
    Log(2) << "shown";
    Log::nesting_depth = 0;
    std::string file = slurp("/tmp/log6.log");
    EXPECT_NE(file.find("####shown"), std::string::npos) << file;
    EXPECT_EQ(file.find("hidden"), std::string::npos);
}

TEST(Log, NewFileIsPrivate) {
    Log::open_file("/tmp/log7.log", true);
    struct stat st;
    ASSERT_EQ(stat("/tmp/log7.log", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Log, ConsoleCapture) {
    Log::open_file("/tmp/log8.log", true);
    Log::console_threshold = -1;  // keep the test's output readable
    Log::ConsoleMessages cm;
    // Held back until a later statement ends the line: get_new_messages hands out whole lines,
    // once, while get_messages returns them again.
    Log(0, false) << "partial";
    EXPECT_EQ(cm.get_new_messages(), "");
    Log(0) << " done";
    Log(0) << "second";
    EXPECT_EQ(cm.get_new_messages(), "partial done\nsecond\n");
    EXPECT_EQ(cm.get_new_messages(), "");
    EXPECT_EQ(cm.get_messages(), "partial done\nsecond\n");
    // Longer than the 262144 bytes (256 KiB) to which the kept messages are cut.
    std::string big(300000, 'x');
    Log(0) << big;
    EXPECT_EQ(cm.get_messages().size(), 262144u);
    std::string tail = cm.get_log(60);
    EXPECT_EQ(tail, "");  // the rest of the big line is skipped up to 300 characters, no newline in reach
    Log(2) << "line a";
    Log(2) << "line b";
    // A line takes 29 characters of stamp, 6 of text and a newline, 36 in all. The last 60
    // characters begin inside the "line a" line, and that cut line is left out.
    tail = cm.get_log(60);
    EXPECT_NE(tail.find("line b\n"), std::string::npos) << tail;
    EXPECT_EQ(tail.find("line a"), std::string::npos) << tail;
    Log::console_threshold = 0;
}

// The status server and the installer append to one log file: a statement
// of many pieces still reaches the file as whole lines.
TEST(Log, LinesOfTwoProcessesNeverRunTogether) {
    // The children append, so lines left by an earlier run would spoil the count of 600; hence the
    // unlink.
    const std::string path = "/tmp/log9.log";
    ::unlink(path.c_str());
    const int kLines = 300, kPieces = 30;
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = ::fork();
        ASSERT_GE(children[k], 0);
        // The child leaves by _exit, so it runs none of the remaining tests and does not flush
        // stdio buffers copied from the parent.
        if (children[k] == 0) {
            Log::open_file(path, false);
            for (int i = 0; i < kLines; ++i) {
                // A named object, so that the line ends only when it is destroyed, after all 30
                // pieces.
                Log log(2);
                log << "process " << k;
                for (int j = 0; j < kPieces; ++j) log << " piece" << j;
            }
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string pieces;
    for (int j = 0; j < kPieces; ++j) pieces += " piece" + std::to_string(j);
    const std::regex line("\\[[^\\]]+\\] process [01]" + pieces);
    std::istringstream in(slurp(path));
    int lines = 0, broken = 0;
    for (std::string l; std::getline(in, l); ++lines)
        if (!std::regex_match(l, line) && ++broken <= 3) ADD_FAILURE() << "run together: " << l;
    EXPECT_EQ(lines, 2 * kLines);
    EXPECT_EQ(broken, 0);
}

// Texts from the update source reach the terminal through statements and
// reports: control characters are shown as '?', C1 ones in UTF-8 included,
// while line ends, tabs and other UTF-8 text stay.
TEST(LogPrintable, ControlCharactersBecomeQuestionMarks) {
    // In the third case the two bytes c2 9b become a single '?'. The literal is split there
    // because "31" would otherwise be read as more hex digits of the escape.
    const std::pair<std::string, std::string> cases[] = {
        {"Orvik\x1b]0;owned\x07\x1b[2J", "Orvik?]0;owned??[2J"},
        {"carriage\rreturn\x7f", "carriage?return?"},
        {"C1 \xc2\x9b" "31m and \xc2\x85", "C1 ?31m and ?"},
        {"line\n\ttab stays, \xc3\xa9t\xc3\xa9 \xe2\x82\xac too", "line\n\ttab stays, \xc3\xa9t\xc3\xa9 \xe2\x82\xac too"},
    };
    for (const auto& c : cases) EXPECT_EQ(Log::printable(c.first), c.second) << c.first;
}

namespace {
// Counts how often a statement formats it.
struct Counted {
    int* formatted;
};
std::ostream& operator<<(std::ostream& os, const Counted& c) {
    ++*c.formatted;
    return os << "counted";
}
}  // namespace

// A batch holds its statements' file text until the outermost batch ends,
// it is flushed, or it passes 64 KiB; the lines come out whole and in order.
// A statement that no sink takes is not even formatted, one that a sink
// takes still is.
TEST(Log, BatchesAndUnseenStatements) {
    const std::string path = "/tmp/log10.log";
    Log::open_file(path, true);
    {
        Log::Batch outer;
        Log(2) << "first";
        {
            Log::Batch inner;
            Log(2) << "second";
        }
        EXPECT_EQ(slurp(path), "");
        Log::Batch::flush();
        EXPECT_NE(slurp(path).find("] second\n"), std::string::npos);
        Log(2) << "third";
        // 70 * 1024 is 71680 bytes, past the limit of 65536, so "third" goes out too; "fourth" is
        // then held until the outer batch ends.
        Log(2) << std::string(70 * 1024, 'x');
        EXPECT_NE(slurp(path).find("] third\n"), std::string::npos);
        Log(2) << "fourth";
        EXPECT_EQ(slurp(path).find("fourth"), std::string::npos);
    }
    const std::regex stamp("\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6}\\] ");
    std::istringstream in(slurp(path));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        EXPECT_TRUE(l.size() > 29 && std::regex_match(l.substr(0, 29), stamp)) << l.substr(0, 40);
        // The min keeps substr from throwing on a line shorter than the 29-character stamp.
        lines.push_back(l.substr(std::min<std::size_t>(29, l.size())));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third", std::string(70 * 1024, 'x'), "fourth"}));

    int formatted = 0;
    // With the file threshold at 2 and the console's at 0 no sink takes level 3, so the operator
    // never runs; a file threshold of 3 makes it run once.
    Log(3) << Counted{&formatted} << "hidden";
    EXPECT_EQ(formatted, 0);
    Log::file_threshold = 3;
    Log(3) << Counted{&formatted};
    Log::file_threshold = 2;
    EXPECT_EQ(formatted, 1);
    EXPECT_NE(slurp(path).find("] counted\n"), std::string::npos);
    EXPECT_EQ(slurp(path).find("hidden"), std::string::npos);
}
