#pragma once
// Global test environments in programs that hold a whole folder's test
// files. Each ctest entry runs the suites of one file (--gtest_filter), but
// every file's environments are registered in the program: one registered
// through addFileEnvironment sets up only when a test of its own file runs,
// so one file's set-up (the log file, an overridden system, a mounted file
// system, a namespace) never reaches another file's tests.
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace testutil {

class FileEnvironment : public ::testing::Environment {
public:
    FileEnvironment(std::string file, ::testing::Environment* inner) : file_(std::move(file)), inner_(inner) {}

    void SetUp() override {
        active_ = runsTestsOf(file_);
        if (active_) inner_->SetUp();
    }
    void TearDown() override {
        if (active_) inner_->TearDown();
    }

private:
    // Called after the filter has chosen the tests to run.
    static bool runsTestsOf(const std::string& file) {
        const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
        for (int i = 0; i < all.total_test_suite_count(); ++i) {
            const ::testing::TestSuite& suite = *all.GetTestSuite(i);
            if (!suite.should_run()) continue;
            for (int j = 0; j < suite.total_test_count(); ++j) {
                const ::testing::TestInfo& test = *suite.GetTestInfo(j);
                if (test.should_run() && file == test.file()) return true;
            }
        }
        return false;
    }

    std::string file_;
    std::unique_ptr<::testing::Environment> inner_;
    bool active_ = false;
};

// Registers env (owned from then on) for the tests of `file`, which is the
// caller's __FILE__: the name its TEST macros record.
inline ::testing::Environment* addFileEnvironment(const char* file, ::testing::Environment* env) {
    return ::testing::AddGlobalTestEnvironment(new FileEnvironment(file, env));
}

}  // namespace testutil
