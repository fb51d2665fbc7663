// The settings page on a real terminal: a child runs it on a pseudo
// terminal's standard input and output, the test types as a user would and
// reads what the terminal shows. Typed answers echo; a password never does.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "installer/console/TextDlgOptions.h"
#include "unit/components/settings_support.h"
#include "unit/file_environment.h"

namespace {

const auto* const kLogEnv = testutil::addFileEnvironment(__FILE__, new settest::LogEnvironment);

// The master side of the terminal: everything the child printed, and the
// keys the test types.
class Pty {
public:
    explicit Pty(int fd) : fd_(fd) {}
    ~Pty() { ::close(fd_); }

    // Reads until the output since the last wait holds text; false after
    // ten seconds or when the child closed the terminal.
    bool waitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen_.find(text, mark_) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return false;
            seen_.append(buf, static_cast<std::size_t>(n));
        }
        mark_ = seen_.find(text, mark_) + text.size();
        return true;
    }
    void type(const std::string& keys) {
        ASSERT_EQ(::write(fd_, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    const std::string& seen() const { return seen_; }

private:
    int fd_;
    std::string seen_;
    std::size_t mark_ = 0;
};

TEST(PageOnTerminal, SettingsPageEchoesAnswersButNotPasswords) {
    settest::Product product;
    ParamManager manager(settest::kScratchOptions);
    CdComponent* web = product.component("web");
    settest::createFrom(
        manager, web,
        "<setting id='user' type='string'><name>Name</name><description>Admin</description></setting>"
        "<setting id='pw' type='password'><name>Password</name>"
        "  <description>Admin password</description></setting>");

    int master = -1;
    std::cout.flush();
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("TERM", "xterm", 1);
        int status = 1;
        try {
            TextDlgOptions page(&manager);
            page.setNoClear(false);
            const int result = page.run();
            std::cout.flush();
            const auto value = [&](const char* id) { return settest::find(manager, id)->getValue(); };
            status = result == Dialog::NEXT && value("user") == "alice" && value("pw") == "hunter2" ? 0 : 2;
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    }

    Pty pty(master);
    const bool dialogue = pty.waitFor("[F/b/q]: ") && (pty.type("f\r"), pty.waitFor("Name: ")) &&
                          (pty.type("alice\r"), pty.waitFor("Password: ")) &&
                          (pty.type("hunter2\r"), pty.waitFor("Retype password: ")) &&
                          (pty.type("hunter2\r"), pty.waitFor("[F/r]: "));
    if (dialogue) pty.type("\r");
    pty.waitFor("\x04never");  // drains the output until the child is gone
    int status = 0;
    if (!dialogue) ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(dialogue) << pty.seen();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << pty.seen();

    const std::string& screen = pty.seen();
    // The screen was cleared before the header, not padded with line ends.
    EXPECT_LT(screen.find("\x1b["), screen.find("Components Parameters Specification"));
    EXPECT_NE(screen.find("Name: alice"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("hunter2"), std::string::npos) << screen;
}

}  // namespace
