// Detectors: real commands through /bin/sh, the reading of their XML answer,
// malformed descriptions, the user's cancel, and values filled into a
// command line that reach the shell only through its environment.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>

#include "common/system/Progress.h"
#include "common/system/fileops.h"
#include "common/system/tinybind.h"
#include "common/base/ShellQuoting.h"
#include "installer/components/Detecting.h"
#include "unit/components/components_support.h"
#include "unit/components/settings_support.h"
#include "unit/shell_template_cases.h"

using comptest::LogCapture;
using testutil::slurp;

namespace {

const std::string kDir = "/tmp/detectors";

std::string detect(const std::string& children, bool& found) {
    settest::Xml xml("<detection property='p'>" + children + "</detection>");
    return Detecting::detect(xml.root().node, found);
}

std::string exec(const std::string& command, const std::string& attr = "value") {
    return "<read-exec-xml-output command-line=\"" + command + "\" value-attr=\"" + attr + "\"/>";
}

size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

class Detectors : public ::testing::Test {
protected:
    void SetUp() override {
        std::system(("rm -rf " + kDir + " && mkdir -p " + kDir).c_str());
        Progress::resetSignal();
    }
    void TearDown() override { Progress::resetSignal(); }
    LogCapture log;
};

}  // namespace

// Which answer is a value, and what the log says about the ones that are not.
TEST_F(Detectors, Answers) {
    struct Case {
        const char* label;
        std::string children;
        std::string value;
        std::string logged;  // "" for no "Execution of" entry at all
    } cases[] = {
        {"no detectors", "<!-- none --> text", "", ""},
        {"value", exec("echo '&lt;r value=&quot;42&quot;/&gt;'"), "42", ""},
        {"first fails, second answers",
         exec("echo '&lt;r value=&quot;1&quot;/&gt;'; exit 1") +
             exec("echo '&lt;x value=&quot;2&quot;/&gt;'"),
         "2", "Execution of echo '<r value=\"1\"/>'; exit 1 failed: "},
        {"no output", exec("true"), "", "no XML root node in output"},
        {"plain text", exec("echo hello"), "", "no XML root node in output"},
        {"malformed", exec("echo '&lt;r value='"), "", "no XML root node in output"},
        {"missing command", exec("/nonexistent/tool"), "", "Execution of /nonexistent/tool failed: "},
        {"attribute absent", exec("echo '&lt;r other=&quot;1&quot;/&gt;'"), "", ""},
        {"attribute empty", exec("echo '&lt;r value=&quot;&quot;/&gt;'"), "", ""},
        {"first root only", exec("echo '&lt;r&gt;&lt;in value=&quot;3&quot;/&gt;&lt;/r&gt;'"), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture fresh;
        bool found = true;
        EXPECT_EQ(detect(c.children, found), c.value);
        EXPECT_EQ(found, !c.value.empty());
        if (c.logged.empty()) {
            EXPECT_EQ(count(fresh.text(), "Execution of "), 0u) << fresh.text();
        } else {
            EXPECT_EQ(count(fresh.text(), "Execution of "), 1u) << fresh.text();
            EXPECT_TRUE(fresh.has(c.logged)) << fresh.text();
        }
    }
}

TEST_F(Detectors, MalformedDescriptions) {
    bool found = true;
    // An unknown kind raises once it is reached; after a value it never is.
    EXPECT_EQ(detect(exec("echo '&lt;r value=&quot;v&quot;/&gt;'") + "<read-exec-foo/>", found), "v");
    try {
        detect(exec("true") + "<read-exec-foo/>", found);
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.eclass, error::C_INTERNAL);
        EXPECT_EQ(comptest::classOf(e), "3/1/1/3");
        EXPECT_EQ(e.message(), "Unknown detection type 'read-exec-foo' has been occured\n");
    }
    try {
        detect("<read-exec-xml-output command-line='true'/>", found);
        ADD_FAILURE() << "no error";
    } catch (const tinybind::err& e) {
        EXPECT_EQ(e.code, 1);
        EXPECT_NE(e.message.find("value-attr"), std::string::npos) << e.message;
    }
    try {
        Detecting::createDetector(nullptr);
        ADD_FAILURE() << "no error";
    } catch (const tinybind::err& e) {
        EXPECT_EQ(e.message, "no element pointer");
    }
}

// A pending stop request ends the command and passes on as the user's
// cancel: it is not an answer "not found".
TEST_F(Detectors, CancelPassesThrough) {
    Progress::signalReceived(SIGINT);
    bool found = true;
    try {
        detect(exec("exec sleep 30"), found);
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_TRUE(e.canceled());
    }
    EXPECT_FALSE(found);
}

// Values go into the command line as data wherever they land (bare, in
// single or in double quotes), and a value is never read again for
// placeholders.
TEST_F(Detectors, FilledValuesStayData) {
    const std::map<std::string, std::string> props = {
        {"V", "x' \"y\" ; touch " + kDir + "/pwned $(touch " + kDir + "/pwned2) `touch " + kDir +
                  "/pwned3` \\ [W] $HOME"},
        {"W", "REPLACED"},
        {"ATTR", "v"},
        {"OUT", kDir},
    };
    const Detecting::lookup_t lookup = [&](const std::string& name, std::string* value) {
        auto it = props.find(name);
        if (it == props.end()) return false;
        *value = it->second;
        return true;
    };

    const std::string command =
        "printf '%s\\n' [V] > [OUT]/bare; printf '%s\\n' '[V]' > [OUT]/single; "
        "printf '%s\\n' \"[V]\" > [OUT]/double; printf '%s\\n' [NOPE] > [OUT]/unknown; "
        "echo \"<r v='ok'/>\"";
    TiXmlDocument doc;
    TiXmlElement* detection = doc.LinkEndChild(new TiXmlElement("detection"))->ToElement();
    TiXmlElement* child = detection->LinkEndChild(new TiXmlElement("read-exec-xml-output"))->ToElement();
    child->SetAttribute("command-line", command);
    child->SetAttribute("value-attr", "[ATTR]");

    ShellValues values;
    Detecting::fillPlaceholders(detection, lookup, values);
    EXPECT_EQ(std::string(child->Attribute("value-attr")), "v");
    // The command line holds references, never a value.
    EXPECT_EQ(std::string(child->Attribute("command-line")).find("touch"), std::string::npos);
    bool found = false;
    EXPECT_EQ(Detecting::detect(detection, found, values.environment()), "ok");
    EXPECT_TRUE(found);
    for (const char* where : {"bare", "single", "double"}) {
        SCOPED_TRACE(where);
        EXPECT_EQ(slurp(kDir + "/" + where), props.at("V") + "\n");
    }
    EXPECT_EQ(slurp(kDir + "/unknown"), "[NOPE]\n");
    for (const char* file : {"/pwned", "/pwned2", "/pwned3"})
        EXPECT_FALSE(fileops::exists(kDir + file)) << file;

    // Outside a command line a value goes in as it is, also unread.
    EXPECT_EQ(Detecting::fillPlaceholders("[W]-[V]", lookup, nullptr), "REPLACED-" + props.at("V"));
    EXPECT_EQ(Detecting::fillPlaceholders("a[b", lookup, nullptr), "a[b");
}

// The table of places and hostile values: wherever a detector's command
// line puts a property (quotes, command substitutions, backquotes, comments,
// here-documents), the value runs nothing, and where the place hands it on
// as one word the command sees it whole.
TEST_F(Detectors, FilledValuesRunNothingWhereverTheCommandPutsThem) {
    const std::string out = kDir + "/out";
    for (const auto& t : shellcases::templates()) {
        for (const std::string& value : shellcases::values()) {
            SCOPED_TRACE(std::string(t.label) + ": " + value);
            std::remove(out.c_str());
            std::remove(shellcases::kPwned.c_str());
            const Detecting::lookup_t lookup = [&](const std::string& name, std::string* v) {
                if (name != "V") return false;
                *v = value;
                return true;
            };
            TiXmlDocument doc;
            TiXmlElement* detection = doc.LinkEndChild(new TiXmlElement("detection"))->ToElement();
            TiXmlElement* child = detection->LinkEndChild(new TiXmlElement("read-exec-xml-output"))->ToElement();
            child->SetAttribute("command-line", shellcases::fill(t.command, "[V]", out) + "\necho \"<r v='ok'/>\"");
            child->SetAttribute("value-attr", "v");
            ShellValues values;
            Detecting::fillPlaceholders(detection, lookup, values);
            bool found = false;
            EXPECT_EQ(Detecting::detect(detection, found, values.environment()), "ok")
                << child->Attribute("command-line");
            EXPECT_FALSE(fileops::exists(shellcases::kPwned)) << child->Attribute("command-line");
            if (t.expected) {
                EXPECT_EQ(slurp(out), t.expected(value)) << child->Attribute("command-line");
            }
        }
    }
}
