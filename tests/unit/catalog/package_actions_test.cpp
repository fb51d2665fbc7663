// Package actions: reading `actions` elements, a sequence that stops at a
// failing critical child and records the failure in the error report,
// properties expanded into the program and its arguments (a value is one
// literal word however hostile), and the extension source's hand-off.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/ReportStream.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/system/tinybind.h"
#include "installer/catalog/PackageAction.h"
#include "installer/sources/SourceSysOrvikExt.h"
#include "unit/error_support.h"
#include "unit/test_files.h"

namespace {

// Any path built from this must be quoted before it reaches a shell; otherwise it would split into
// /tmp/package and a second word.
const std::string kDir = "/tmp/package actions";  // a blank on purpose
const std::string kTrace = kDir + "/trace";
// Kept outside kDir, so the removal of that directory in SetUp does not delete the log.
const std::string kLog = "/tmp/package_actions_test.log";

// Owns the parsed document, so the pointer from root() is valid only while this object lives. A
// fixture that does not parse throws at once, before any action is read from it.
class Xml {
public:
    explicit Xml(const std::string& text) {
        doc_.Parse(text.c_str());
        if (doc_.Error()) throw std::runtime_error(std::string("bad fixture: ") + doc_.ErrorDesc());
    }
    const TiXmlElement* root() const { return doc_.RootElement(); }

private:
    TiXmlDocument doc_;
};

// A step that notes its name in the trace and ends with the code.
std::string step(const std::string& name, int code, const std::string& attrs = std::string()) {
    // Three layers of quoting meet here. The XML entities become > and double quotes, the single
    // quotes keep the script one argument, and the inner double quotes protect the blank in the
    // path. step("two", 1) runs /bin/sh -c 'echo two >> "/tmp/package actions/trace"; exit 1'. A
    // name must therefore contain no quotes.
    return "<execute program='/bin/sh' command-line=\"-c 'echo " + name + " &gt;&gt; &quot;" + kTrace +
           "&quot;; exit " + std::to_string(code) + "'\" " + attrs + "/>";
}

class PackageActions : public ::testing::Test {
protected:
    void SetUp() override {
        Log::open_file(kLog, true);
        Log::file_threshold = 3;
        Log::console_threshold = -1;
        // The steps append to the trace, so each test needs an empty directory. A failed assertion
        // here makes googletest skip the test body.
        ASSERT_EQ(std::system(("rm -rf " + shell_quote(kDir) + " && mkdir -p " + shell_quote(kDir)).c_str()), 0);
        // The report is static state shared by the whole process; without clearing it, a search
        // could match a failure left by an earlier test.
        ReportErrorStream::clear();
        package.reset(new ExtCatalogPackage("ext-demo", "1.0"));
    }

    // The document is destroyed on return, before the caller runs the sequence, so the sequence
    // must carry whatever it needs from the elements. It is also created with a raw pointer to
    // package, which has to outlive it.
    std::unique_ptr<ActionsSequence> sequence(const std::string& children) {
        Xml xml("<actions sequence='install'>" + children + "</actions>");
        std::unique_ptr<Action> a = createAction(xml.root(), package.get());
        auto* s = dynamic_cast<ActionsSequence*>(a.get());
        EXPECT_NE(s, nullptr);
        // Ownership moves from the base pointer to one of the derived type. Without the release
        // both smart pointers would delete the same object.
        a.release();
        return std::unique_ptr<ActionsSequence>(s);
    }

    // Tests read an empty result as "no step ran", since nothing but a step creates the file.
    std::string trace() const { return testutil::slurp(kTrace); }
    std::string log() const { return testutil::slurp(kLog); }

    std::unique_ptr<Package> package;
};

}  // namespace

TEST_F(PackageActions, CriticalFailureStopsTheSequenceAndIsReported) {
    struct Case {
        const char* label;
        // These attributes go to the second step only, the one that ends with code 1.
        std::string secondAttrs;
        // A failure is returned as a wait status with the exit code in the high byte, so code 1
        // appears as 1 * 256 = 256.
        int result;
        const char* trace;
    } cases[] = {
        {"critical by default", "", 256, "one\ntwo\n"},
        {"critical in any other spelling", "critical='False'", 256, "one\ntwo\n"},
        {"not critical", "critical='false'", 0, "one\ntwo\nthree\n"},
    };
    // Only the exact spelling "false" turns a step non-critical; "False" still stops the sequence
    // before step three.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::remove(kTrace.c_str());
        ReportErrorStream::clear();
        auto s = sequence(step("one", 0) + step("two", 1, c.secondAttrs) + step("three", 0));
        // With a non-critical failure the sequence goes on and returns 0, so the report is the
        // place where that failure can still be seen.
        EXPECT_EQ(s->run(), c.result);
        EXPECT_EQ(trace(), c.trace);
        const std::string report = ReportErrorStream::text();
        // The failed step's element and its status, in decimal and hex.
        EXPECT_NE(report.find("Action '<execute program=\"/bin/sh\""), std::string::npos) << report;
        EXPECT_NE(report.find("' failed with error 256(0x00000100)\n"), std::string::npos) << report;
        EXPECT_NE(report.find("/bin/sh -c 'echo two"), std::string::npos) << report;
        // The output part is empty because echo writes to the trace file and not to standard
        // output.
        EXPECT_NE(report.find("failed with error 256(0x00000100). Output: \n"), std::string::npos) << report;
    }
}

TEST_F(PackageActions, ChildThatRaisesCountsAsFailureMinusOne) {
    // A working directory that cannot be entered fails the step instead of
    // running it somewhere else.
    auto s = sequence(step("one", 0, "working-dir='/nonexistent/dir'") + step("two", 0));
    // The exception does not leave run(): it is turned into the status -1. Step one is critical by
    // default, so step two does not run either and the trace stays empty.
    EXPECT_EQ(s->run(), -1);
    EXPECT_EQ(trace(), "");
    EXPECT_NE(ReportErrorStream::text().find("failed with error -1(0xffffffff)"), std::string::npos);
    // P10BaseAction is the mangled type name of a BaseAction pointer, so this text changes if the
    // class is renamed or the compiler mangles names differently.
    EXPECT_NE(log().find("Error occured while performing action 'P10BaseAction': "), std::string::npos);
}

TEST_F(PackageActions, WorkingDirectoryProgramWithBlankAndStderr) {
    const std::string program = kDir + "/show args";
    // The script finds the trace through its own path because its working directory is elsewhere.
    // It starts the file anew with the directory, appends each argument in angle brackets, writes
    // to standard error and ends with 3.
    testutil::spit(program, "#!/bin/sh\npwd > \"$(dirname \"$0\")/trace\"; for a; do echo \"<$a>\"; done >> \"$(dirname \"$0\")/trace\"; echo oops >&2; exit 3\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    package->setProperty("DIR", "/tmp");
    auto s = sequence("<execute program='" + program + "' command-line='a \"b c\"' working-dir='[DIR]' context='ctx' arch='x86_64'/>");
    // Exit code 3 becomes 3 * 256 = 768, which the report also shows as 0x300.
    EXPECT_EQ(s->run(), 3 * 256);
    // The program ran as one word in the expanded directory; its arguments
    // are split by the shell.
    EXPECT_EQ(trace(), "/tmp\n<a>\n<b c>\n");
    const std::string report = ReportErrorStream::text();
    // Standard error is captured and marked with a prefix. Nothing precedes it because the script
    // sends its normal output to the trace.
    EXPECT_NE(report.find(program + " a \"b c\" failed with error 768(0x00000300). Output: \nSTDERR:oops\n"),
              std::string::npos)
        << report;
    EXPECT_NE(log().find("Package action: Execute, package: ext-demo, exec time: "), std::string::npos);
    // The logged description carries the expanded working directory /tmp, not the [DIR] written in
    // the element.
    EXPECT_NE(log().find("desc: program='" + program + "', command-line='a \"b c\"', working-dir='/tmp', "
                         "context='ctx', arch='x86_64', output='"),
              std::string::npos)
        << log();
}

TEST_F(PackageActions, PropertiesExpandedWhenReadAndWhenRun) {
    package->setProperty("EXT_CODE", "first");
    // The word after an sh -c script becomes $0, so the trace shows which value of EXT_CODE
    // reached the command line.
    auto s = sequence("<execute displayname='Installing [EXT_CODE] [UNSET]' program='/bin/sh' "
                      "command-line=\"-c 'echo $0 &gt;&gt; &quot;" + kTrace + "&quot;' [EXT_CODE]\"/>");
    const auto* child = dynamic_cast<const BaseAction*>(s->getChildren().at(0).get());
    package->setProperty("EXT_CODE", "second");
    EXPECT_EQ(s->run(), 0);
    // The display name was expanded while the element was read and keeps "first", whereas the
    // arguments are expanded by run() and give "second". A property that is not set stays in the
    // text as [UNSET].
    EXPECT_EQ(child->getDisplayName(), "Installing first [UNSET]");
    EXPECT_EQ(trace(), "second\n");
    EXPECT_NE(log().find("Installing first [UNSET]"), std::string::npos);
}

TEST_F(PackageActions, HostilePropertyValuesStayOneLiteralWord) {
    const std::string pwned = kDir + "/pwned";
    // The values try a command separator, both forms of command substitution, and closing a single
    // or a double quote early. Each would create the pwned file if the shell interpreted it.
    const std::string values[] = {
        "x; touch '" + pwned + "'",
        "$(touch '" + pwned + "')",
        "`touch '" + pwned + "'`",
        "a' ; touch '" + pwned + "' ; '",
        "\"; touch '" + pwned + "'; \"",
    };
    // The argument bare, inside double quotes and inside single quotes: the
    // shell reads back the value itself wherever the catalog put it.
    const std::string places[] = {"[V]", "&quot;[V]&quot;", "'[V]'"};
    for (const auto& place : places) {
        for (const auto& value : values) {
            SCOPED_TRACE(place + ": " + value);
            // Removing the trace keeps a step that did not run from passing on the text of the
            // round before.
            std::remove(kTrace.c_str());
            package->setProperty("V", value);
            // In the arguments and inside the double-quoted program alike.
            auto s = sequence("<execute program='/bin/echo[V]' command-line='x' critical='false'/>"
                              "<execute program='/bin/sh' command-line=\"-c 'printf %s &quot;$0&quot; &gt; &quot;" +
                              kTrace + "&quot;' " + place + "\"/>");
            // The first step names a program that does not exist, /bin/echo with the value
            // attached. Being non-critical, it lets the second step run, and the 0 returned
            // depends on that one.
            EXPECT_EQ(s->run(), 0);
            // printf %s adds no line break, so the trace must equal the value exactly.
            EXPECT_EQ(trace(), value);
            struct stat st;
            // The file must not exist. It is not removed between rounds, so once one value has
            // created it, later rounds fail too; look at the first one reported.
            EXPECT_NE(::stat(pwned.c_str(), &st), 0) << "the value ran as a command";
        }
    }
}

TEST_F(PackageActions, ReadingErrorsAndOddElements) {
    // The expected outcome is only a prefix, as the messages may continue. An unknown child makes
    // the whole sequence fail while it is read, even after a valid sibling, whereas an unknown
    // root gives null without an error.
    struct Case {
        const char* label;
        const char* xml;
        const char* outcome;
    } cases[] = {
        {"sequence name missing", "<actions/>", "xml: There is no attribute 'sequence' in element actions"},
        {"program missing", "<actions sequence='s'><execute command-line='x'/></actions>",
         "xml: There is no attribute 'program' in element execute"},
        {"command line missing", "<actions sequence='s'><execute program='x'/></actions>",
         "xml: There is no attribute 'command-line' in element execute"},
        {"unknown child", "<actions sequence='s'><execute program='a' command-line=''/><run/></actions>",
         "3/1/1/3: Unable to parse 'action' element run \n"},
        {"other root", "<action sequence='s'/>", "null"},
        {"nested and empty", "<actions sequence='s'><actions sequence='inner'/></actions>", "ok 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string outcome;
        try {
            Xml xml(c.xml);
            std::unique_ptr<Action> a = createAction(xml.root(), package.get());
            outcome = a ? "ok " + std::to_string(a->run()) : "null";
        } catch (const error& e) {
            // The four numbers of an error come before its message, so a case checks its
            // classification as well as its wording.
            outcome = std::to_string(e.eclass) + "/" + std::to_string(e.rep) + "/" + std::to_string(e.sys) + "/" +
                      std::to_string(e.supp) + ": " + e.message();
        } catch (const tinybind::err& e) {
            outcome = "xml: " + e.message;
        }
        EXPECT_EQ(outcome.substr(0, std::string(c.outcome).size()), c.outcome) << outcome;
    }
    try {
        createAction(nullptr, package.get());
        // Reached only if createAction accepts the null element, which would otherwise pass
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const tinybind::err& e) {
        EXPECT_EQ(e.message, "no element pointer");
    }
}

TEST_F(PackageActions, ExtensionSourceKeepsEachSequenceOnThePackage) {
    // The detection element between the two sequences must be passed over without ending the
    // search, or the remove sequence would be lost.
    Xml xml("<package name='ext-demo'><actions sequence='install'>" + step("i", 0) +
            "</actions><detection/><actions sequence='remove'>" + step("r", 0) + "</actions></package>");
    package->setXmlNode(static_cast<TiXmlElement*>(xml.root()->Clone()));
    // Reads the node stored on the package, so setXmlNode has to come first. That node is a clone,
    // independent of the document owned by xml.
    SourceSysOrvikExt::parseActions(package.get());
    ASSERT_EQ(package->getActions().size(), 2u);
    EXPECT_EQ(package->getActions()[0]->getSequence(), "install");
    EXPECT_EQ(package->getActions()[1]->getSequence(), "remove");
    EXPECT_EQ(package->getActions()[1]->run(), 0);
    // Only "r" appears, so parsing ran nothing and running one sequence leaves the other alone.
    EXPECT_EQ(trace(), "r\n");
}
