/*
 * Checks the error class by its message, report and numeric fields, and the checked pointers by
 * the errors they raise and the objects they delete. The constructor and push take the fields in
 * the order eclass, rep, sys, supp.
 */
#include <gtest/gtest.h>

#include <boost/format.hpp>

#include "common/base/checked_pointer.h"
#include "common/base/error.h"
#include "common/base/Messages.h"

TEST(Error, InsertionWritesIntoLastLine) {
    error e(3, 1, 1, 3);
    e << "a" << 7;
    EXPECT_EQ(e.message(), "a7\n");
    EXPECT_EQ(error().message(), "\n");
}

// The first push finds all four fields at 0 and sets them to 4, 1, 1, 2; the second finds none at
// 0, so its 2s are ignored.
TEST(Error, PushAddsContextFirstAndFillsOnlyUnsetFields) {
    error e(0, 0, 0, 0);
    e << "cause";
    e.push(4, 1, 1, 2) << "context";
    EXPECT_EQ(e.message(), "context\ncause\n");
    e.push(2, 2, 2, 2);
    EXPECT_EQ(e.eclass, 4);
    EXPECT_EQ(e.rep, 1);
    EXPECT_EQ(e.sys, 1);
    EXPECT_EQ(e.supp, 2);
}

TEST(Error, PushFrontKeepsInsertionInBackLine) {
    error e(1, 1, 1, 1);
    e << "one";
    // The line added here comes out last in the message and stays empty, while "two" still joins
    // "one".
    e.pushFront(0, 0, 0, 0);
    e << "two";
    EXPECT_EQ(e.message(), "onetwo\n\n");
}

TEST(Error, ReportAdvice) {
    Messages m;
    error user(2, 2, 3, 3);
    user << "u";
    EXPECT_EQ(user.report(), "u\n");

    error sys(4, 1, 1, 2);
    sys << "m";
    EXPECT_EQ(sys.report(), "m\n" + m.getMessage("error_sys_stable") + "\n" + m.getMessage("error_supp_maybe"));
    EXPECT_EQ(m.getMessage("error_sys_stable"), "Not all packages were installed.");

    // With sys 0 a blank line stands where sys 1 put its text, before the advice to repeat.
    error again(4, 2, 0, 0);
    again << "x";
    EXPECT_EQ(again.report(), "x\n\n" + m.getMessage("error_rep_again"));
}

TEST(Error, ClassNamesAndFlags) {
    EXPECT_STREQ(error().className(), "e_class broken");
    EXPECT_STREQ(error(6, 0, 0, 0).className(), "packages");
    EXPECT_STREQ(error(7, 0, 0, 0).className(), "e_class broken");
    error e;
    e.addFlag(1).addFlag(1);
    EXPECT_EQ(e.flags.size(), 1u);
}

TEST(Error, FormatWithTooFewArgumentsEscapes) {
    error e(1, 1, 1, 1);
    EXPECT_THROW(e << (boost::format("%s %s") % "a"), boost::io::too_few_args);
}

TEST(Error, InternalErrorText) {
    error e = CD_INTERNAL_ERROR();
    EXPECT_EQ(e.eclass, 3);
    EXPECT_EQ(e.supp, 3);
    std::string m = e.message();
    EXPECT_EQ(m.rfind("An internal error occured in Orvik Installer 5.3.1, revision ", 0), 0u) << m;
    // The text holds this source's path without its extension, so moving or renaming the file
    // breaks the check.
    EXPECT_NE(m.find(", tests/unit/base/error_test, line "), std::string::npos) << m;
    EXPECT_EQ(m.substr(m.size() - 2), ".\n");
}

namespace {
struct Counted {
    static int deleted;
    int v = 5;
    ~Counted() { ++deleted; }
};
int Counted::deleted = 0;
}  // namespace

TEST(CheckedPointer, NullAccessRaisesInternalError) {
    checked_pointer<Counted> p;
    EXPECT_EQ(p.get(), nullptr);
    try {
        (void)p->v;
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.eclass, 3);
        EXPECT_EQ(e.sys, 0);
        std::string m = e.message();
        EXPECT_EQ(m.rfind("Try of use NULL pointer: common/base/checked_pointer.h:", 0), 0u) << m;
        // Index size() - 2 is the character before the closing newline, the last digit of the line
        // number.
        EXPECT_TRUE(isdigit(static_cast<unsigned char>(m[m.size() - 2])));
    }
}

TEST(CheckedPointer, AutocleanResetSemantics) {
    Counted::deleted = 0;
    {
        Counted* a = new Counted;
        checked_autoclean_pointer<Counted> p(a);
        // Resetting to the pointer already held must not delete it, or p would dangle. The count
        // is 0 here, 1 once a new object replaces a, and 2 after the scope.
        p.reset(a);
        EXPECT_EQ(Counted::deleted, 0);
        p.reset(new Counted);
        EXPECT_EQ(Counted::deleted, 1);
        EXPECT_EQ(p->v, 5);
    }
    EXPECT_EQ(Counted::deleted, 2);
    checked_autoclean_pointer<Counted> empty;
    EXPECT_THROW(*empty, error);
}
