#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <tinyxml.h>

#include "installer/driver/Reporter.h"

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

struct Mode {
    Mode(bool xml, const std::string& prefix) {
        Reporter::xmlOutput = xml;
        Reporter::statusPrefix = prefix;
    }
    ~Mode() {
        Reporter::xmlOutput = false;
        Reporter::statusPrefix.clear();
    }
};

struct Printed {
    std::string out;
    std::string err;
};

Printed print(const Reporter& r) {
    std::ostringstream os;
    testing::internal::CaptureStderr();
    os << r;
    Printed p;
    p.err = testing::internal::GetCapturedStderr();
    p.out = os.str();
    return p;
}

}  // namespace

TEST(Reporter, StatusDocument) {
    struct Case {
        const char* prefix;
        int status;
        std::string message;
        const char* cls;
        std::string root;  // the document after the declaration
        std::string err;   // what standard error receives
    } cases[] = {
        {"", 0, "", "", "<cadrelle status=\"ok\" />", ""},
        {"", 2, "Update operation was locked by another update process.", "",
         "<cadrelle status=\"busy\" error_message=\"Update operation was locked by another update process.\" />", ""},
        {"install_", 1, "Failed to install the packages.", "packages",
         "<cadrelle status=\"install_error\" error_message=\"Failed to install the packages.\" error_class=\"packages\" />",
         "ERROR: Failed to install the packages.\n"},
        {"install_", 0, "", "", "<cadrelle status=\"install_ok\" />", ""},
        {"query_", 2, "", "", "<cadrelle status=\"query_busy\" />", ""},
        {"query_", 0, "Orvik Installer is not running.", "",
         "<cadrelle status=\"query_ok\" error_message=\"Orvik Installer is not running.\" />", ""},
        // a class without a message is not written either
        {"", 1, "", "user", "<cadrelle status=\"error\" />", "ERROR: \n"},
        // an unknown status gives the prefix alone
        {"install_", 7, "", "", "<cadrelle status=\"install_\" />", ""},
        {"", 7, "", "", "<cadrelle status=\"\" />", ""},
        // line ends and quotes stay on the one line as TinyXML escapes them
        {"", 1, "first line\nsaid \"no\" & <stop>", "system",
         "<cadrelle status=\"error\" error_message='first line&#x0A;said &quot;no&quot; &amp; &lt;stop&gt;' "
         "error_class=\"system\" />",
         "ERROR: first line\nsaid \"no\" & <stop>\n"},
        {"", 1, "it's", "user",
         "<cadrelle status=\"error\" error_message=\"it&apos;s\" error_class=\"user\" />", "ERROR: it's\n"},
    };
    for (const auto& c : cases) {
        Mode m(true, c.prefix);
        Printed p = print(Reporter(c.status, c.message, c.cls));
        EXPECT_EQ(p.out, kDecl + c.root + "\n") << c.message;
        EXPECT_EQ(p.err, c.err) << c.message;
    }
}

TEST(Reporter, DocumentReadsBackToTheSameMessage) {
    Mode m(true, "install_");
    const std::string message = "line one\nline \"two\"\t'three' &amp; \xc3\xa9\n";
    std::ostringstream os;
    Reporter(1, message, "internal").putXml(os);
    std::string text = os.str();
    ASSERT_EQ(text.find('\n'), text.size() - 1) << text;
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    EXPECT_EQ(doc.RootElement()->ValueStr(), "cadrelle");
    EXPECT_EQ(std::string(doc.RootElement()->Attribute("status")), "install_error");
    EXPECT_EQ(std::string(doc.RootElement()->Attribute("error_message")), message);
    EXPECT_EQ(std::string(doc.RootElement()->Attribute("error_class")), "internal");
}

TEST(Reporter, TextForms) {
    struct Case {
        int status;
        std::string message;
        std::string out;
    } cases[] = {
        {0, "", "\n\n"},
        {0, "Installation started", "\nInstallation started\n"},
        {1, "Installer is busy.", "\nERROR: Installer is busy.\n"},
        {2, "Another instance is running.", "\nBUSY: Another instance is running.\n"},
        {5, "odd", "\nodd\n"},
        {1, "two\nlines", "\nERROR: two\nlines\n"},
    };
    for (const auto& c : cases) {
        Mode m(false, "install_");  // the prefix belongs to the document only
        Printed p = print(Reporter(c.status, c.message, "user"));
        EXPECT_EQ(p.out, c.out) << c.message;
        EXPECT_EQ(p.err, "") << c.message;
    }
}

TEST(Reporter, ChildIsCopiedAsLastChild) {
    Mode m(false, "");  // putXml writes the document in either mode
    TiXmlElement data("data");
    data.SetAttribute("secret", "s3cr\"et");
    TiXmlElement* inner = new TiXmlElement("item");
    inner->LinkEndChild(new TiXmlText("x"));
    data.LinkEndChild(inner);
    std::ostringstream os;
    Reporter(0, "Daemon launched").putXml(os, &data);
    EXPECT_EQ(os.str(), kDecl +
                            "<cadrelle status=\"ok\" error_message=\"Daemon launched\">"
                            "<data secret='s3cr&quot;et'><item>x</item></data></cadrelle>\n");
    // the caller's element is untouched and still its own
    EXPECT_EQ(data.Parent(), nullptr);
    EXPECT_EQ(data.FirstChildElement("item"), inner);
}

// A derived reporter writes its own listing through putXml.
TEST(Reporter, DerivedReporterUsesTheDocument) {
    struct Listing : Reporter {
        Listing() : Reporter(0, "") {}
        std::ostream& put(std::ostream& os) const override {
            if (!xmlOutput)
                return os << "a\nb\n";
            TiXmlElement list("releases");
            return putXml(os, &list);
        }
    };
    {
        Mode m(true, "query_");
        EXPECT_EQ(print(Listing()).out, kDecl + "<cadrelle status=\"query_ok\"><releases /></cadrelle>\n");
    }
    Mode m(false, "");
    EXPECT_EQ(print(Listing()).out, "a\nb\n");
}

TEST(Reporter, ConstructorsAndDefaults) {
    EXPECT_FALSE(Reporter::xmlOutput);
    EXPECT_EQ(Reporter::statusPrefix, "");
    Reporter a(2, "busy");
    EXPECT_EQ(a.status, 2);
    EXPECT_EQ(a.message, "busy");
    EXPECT_EQ(a.errorClass, "");
    Reporter b(1, std::string("failed"), "dependencies");
    EXPECT_EQ(b.errorClass, "dependencies");
}
