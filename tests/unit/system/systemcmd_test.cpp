/*
 * Runs shell commands through SystemCmd and checks the stream it offers, the exit code, and what
 * reaches the log and the console. In read mode the tests take the output from fp up to its end
 * and then ask check(), which throws on a failing code, or wait(), which returns it. A command
 * left unchecked is dealt with by the destructor. The last two tests cover command_name, which
 * picks the name shown in messages, and Pipe, which holds a pair of descriptors.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/system/SystemCmd.h"
#include "common/base/error.h"
#include "unit/system_test_util.h"

namespace {

std::string read_all(FILE* fp) {
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    return out;
}

}  // namespace

TEST(SystemCmd, ReadModeGivesTheOutputAndCheckPasses) {
    std::string log = systest::fresh_log("syscmd-read");
    // The command prints its own locale variables, so the expected "C/C" shows that the child gets
    // a fixed locale whatever this process has set.
    SystemCmd cmd("printf 'one\\ntwo\\n'; echo \"$LC_ALL/$LANG\"", SystemCmd::READ);
    EXPECT_EQ(read_all(cmd.fp), "one\ntwo\nC/C\n");
    EXPECT_NO_THROW(cmd.check());
    EXPECT_NE(systest::slurp(log).find("cadrelle: read output of printf"), std::string::npos);

    SystemCmd quiet("true", SystemCmd::READ);
    EXPECT_EQ(fgetc(quiet.fp), EOF);
    EXPECT_NO_THROW(quiet.check());
}

TEST(SystemCmd, ExitCodesAndTheCheckError) {
    SystemCmd three("exit 3", SystemCmd::READ);
    read_all(three.fp);
    try {
        three.check();
        FAIL() << "exit 3 passed the check";
    } catch (const error& e) {
        // The message names the command by its first word, "exit", and not by the whole line "exit
        // 3".
        EXPECT_EQ(e.message(), "Error 3 in execution of exit\n");
        EXPECT_EQ(e.eclass, 4);
        EXPECT_EQ(e.rep, 2);
        EXPECT_EQ(e.sys, 2);
        EXPECT_EQ(e.supp, 2);
    }
    // The code is still available after check() has thrown.
    EXPECT_EQ(three.wait(), 3);

    // $$ is the shell's own pid, so the shell dies from a signal and has no exit code. That is
    // reported as 127, not as 128 + 9.
    SystemCmd killed("kill -9 $$", SystemCmd::READ);
    read_all(killed.fp);
    EXPECT_EQ(killed.wait(), 127);
    EXPECT_EQ(killed.wait(), 127);  // waited once, same answer
}

TEST(SystemCmd, UncheckedFailureIsLoggedByTheDestructor) {
    std::string log = systest::fresh_log("syscmd-unchecked");
    // The inner braces end the object's life inside the macro, so an exception from the destructor
    // would be noticed too.
    EXPECT_NO_THROW({ SystemCmd cmd("exit 5", SystemCmd::READ); });
    std::string text = systest::slurp(log);
    EXPECT_NE(text.find("Warning: SystemCmd exit code was not checked. (Command was: 'exit 5')."), std::string::npos)
        << text;
    EXPECT_NE(text.find("Warning: unhandled error in execution of command (5) : exit 5"), std::string::npos) << text;
}

TEST(SystemCmd, StandardErrorReachesTheLogAndConsoleUnchanged) {
    std::string log = systest::fresh_log("syscmd-stderr", 2);
    testing::internal::CaptureStderr();
    {
        // 10000 bytes: several pieces of at most 4096 bytes, no line end added.
        SystemCmd cmd("printf 'oops\\tX'; printf 'first\\n' >&2; head -c 10000 /dev/zero | tr '\\0' e >&2",
                      SystemCmd::READ);
        EXPECT_EQ(read_all(cmd.fp), "oops\tX");
        cmd.check();
    }
    std::string console = testing::internal::GetCapturedStderr();
    // The console must match exactly, while the log is only searched because it holds other lines
    // as well. The 10000 bytes need at least three pieces, 4096 + 4096 + 1808, and nothing may be
    // added between them.
    EXPECT_EQ(console, "first\n" + std::string(10000, 'e'));
    std::string text = systest::slurp(log);
    EXPECT_NE(text.find("first\n"), std::string::npos);
    EXPECT_NE(text.find("first\n" + std::string(10000, 'e')), std::string::npos);
}

TEST(SystemCmd, WriteModeFeedsStandardInputAndClosingGivesEndOfFile) {
    {
        SystemCmd cmd("cat > /tmp/syscmd-written; echo done >> /tmp/syscmd-written", SystemCmd::WRITE);
        fputs("line 1\nline 2\n", cmd.fp);
    }  // destruction closes the stream: cat sees end of file
    // "done" is written after cat ends, so finding it here shows that the destructor also waited
    // for the shell and did not just close the stream.
    EXPECT_EQ(systest::slurp("/tmp/syscmd-written"), "line 1\nline 2\ndone\n");
}

TEST(SystemCmd, ChildGetsOnlyTheStandardDescriptors) {
    int leaked = open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
    ASSERT_GE(leaked, 0);
    // dup2 gives a copy without close-on-exec, so 57 would show up in the listing unless SystemCmd
    // closes it in the child.
    ASSERT_EQ(dup2(leaked, 57), 57);
    SystemCmd cmd("ls /proc/self/fd", SystemCmd::READ);
    std::string fds = read_all(cmd.fp);
    cmd.check();
    EXPECT_EQ(fds, "0\n1\n2\n3\n");  // 3 is ls's own directory handle
    close(57);
    close(leaked);
}

TEST(SystemCmd, ShellThatCannotStartGives127AndALogLine) {
    // The shell is broken in a child process so that later tests still have one. The returned
    // numbers 1 to 4 tell which step failed.
    int rc = systest::in_child(
        [] {
            if (!systest::break_shell()) return 1;
            std::string log = systest::fresh_log("syscmd-noshell");
            SystemCmd cmd("echo hi", SystemCmd::READ);
            if (fgetc(cmd.fp) != EOF) return 2;
            if (cmd.wait() != 127) return 3;
            std::string text = systest::slurp(log);
            if (text.find("Failed to execute an external command: exec() operation failed. (Permission denied)") ==
                std::string::npos) {
                fprintf(stderr, "%s", text.c_str());
                return 4;
            }
            return 0;
        },
        true);
    EXPECT_EQ(rc, 0);
}

TEST(SystemCmd, CommandName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"env LANG=C /usr/bin/dpkg -l", "/usr/bin/dpkg"},
        {"sh -c foo", "-c"},
        {"LANG=C env sh -c", "-c"},
        {"env A=1", "env A=1"},
        {"single", "single"},
        {"  rpm  -q", "rpm"},
        {"env\tx y", "env\tx"},  // a tab belongs to the word
        {"", ""},
    };
    // Words are split at spaces; "env", "sh" and words containing '=' are passed over, and the
    // first one left is the name. If none is left, as in "env A=1", the whole string comes back.
    for (const auto& c : cases) EXPECT_EQ(command_name(c.first), c.second) << '"' << c.first << '"';
}

TEST(Pipe, ClosedEndsAreReportedAndStandardDescriptorsAvoided) {
    // Even with standard input closed, a pipe never lands on 0, 1 or 2.
    int saved = dup(0);
    // With 0 free, a plain pipe() would be given descriptor 0, so Pipe has to move its ends above
    // 2.
    close(0);
    {
        Pipe p;
        EXPECT_GT(p.out(), 2);
        EXPECT_GT(p.in(), 2);
        EXPECT_NE(fcntl(p.out(), F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_NE(fcntl(p.in(), F_GETFD) & FD_CLOEXEC, 0);
        p.closeOut();
        p.closeOut();  // closing a closed end is no error
        try {
            p.out();
            FAIL();
        } catch (const error& e) {
            EXPECT_EQ(e.message(), "Pipe: out() end is already closed\n");
            EXPECT_EQ(e.eclass, 3);
        }
        p.closeIn();
        EXPECT_THROW(p.in(), error);
    }
    // Puts the original standard input back for the tests that follow.
    dup2(saved, 0);
    close(saved);
}
