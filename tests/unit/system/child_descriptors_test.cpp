// Commands started by the installer get the standard descriptors and nothing
// else, also on kernels without close_range's CLOSE_RANGE_CLOEXEC (before
// 5.11). ctest runs this program with no_close_range_shim.so preloaded,
// which makes close_range fail the way such a kernel does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/Log.h"
#include "common/system/Exec.h"
#include "common/system/SystemCmd.h"
#include "unit/system_test_util.h"

namespace {

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// A descriptor opened the careless way (no close-on-exec), as a library
// might, plus root's log file: neither may reach a command.
class ChildDescriptors : public ::testing::Test {
protected:
    void SetUp() override {
        log = systest::fresh_log("child-descriptors");
        careless = open("/dev/null", O_RDONLY);
        ASSERT_GE(careless, 0);
    }
    void TearDown() override { close(careless); }

    std::string log;
    int careless = -1;
};

TEST_F(ChildDescriptors, TheOldKernelIsInPlace) {
    errno = 0;
    EXPECT_EQ(syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC), -1);
    EXPECT_EQ(errno, ENOSYS) << "run this test with no_close_range_shim.so preloaded";
}

TEST_F(ChildDescriptors, CommandsSeeOnlyTheStandardDescriptors) {
    // ls lists its own descriptors; 3 is its handle on the directory.
    const std::string want = "0\n1\n2\n3\n";
    std::ostringstream out;
    execute("ls /proc/self/fd", false, true, &out);
    EXPECT_EQ(out.str(), want) << "execute";

    SystemCmd cmd("ls /proc/self/fd", SystemCmd::READ);
    std::string listed;
    char buf[256];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, cmd.fp)) > 0) listed.append(buf, n);
    cmd.check();
    EXPECT_EQ(listed, want) << "SystemCmd";
}

TEST_F(ChildDescriptors, TheLogFileReachesNoCommand) {
    // popen starts its shell without our child set-up: only the log's own
    // close-on-exec flag keeps it out.
    const std::vector<std::string> targets =
        get_output_lines("for f in /proc/$$/fd/*; do readlink \"$f\"; done; true", "");
    ASSERT_FALSE(targets.empty());
    for (const std::string& t : targets) EXPECT_NE(t, log);
    std::ostringstream out;
    execute("for f in /proc/$$/fd/*; do readlink \"$f\"; done; true", false, true, &out);
    EXPECT_EQ(out.str().find(log), std::string::npos) << out.str();
}

}  // namespace
