/*
 * Checks the package model through its public interface: packages are built by hand, from a file
 * name or from an XML element, then asked for their values, printed text and errors. The factory
 * picks the package class from the file suffix, and that class also decides how versions compare.
 * XML input runs through the same factory and setters, so the value checks tested on the setters
 * return in the XML tests as thrown errors. Dependencies are shared objects with a pointer back to
 * their package, and several tests turn on which object is shared and how long it lives. Log text
 * is checked where the error alone does not name the cause.
 */
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <memory>

#include "common/packages/Package.h"
#include "common/base/Regexp.h"
#include "common/base/error.h"
#include "common/system/tinybind.h"
#include "unit/package_model_support.h"

namespace {

// The returned document owns its elements, so a caller must hold on to it while using the root
// element. A parse error is reported but does not stop the test.
std::unique_ptr<TiXmlDocument> parse(const std::string& xml) {
    std::unique_ptr<TiXmlDocument> doc(new TiXmlDocument());
    doc->Parse(xml.c_str());
    EXPECT_FALSE(doc->Error()) << xml;
    return doc;
}

// The document is destroyed on return, so whatever a test reads from the package afterwards must
// have been copied out of the XML.
std::unique_ptr<Package> from_xml(const std::string& xml, Package::type_t type) {
    auto doc = parse(xml);
    return std::unique_ptr<Package>(Package::createFromXml(*doc->RootElement(), type));
}

// Comparing the pointers themselves would compare identity, so lists are turned into text to
// compare content and order.
std::vector<std::string> printed(const std::vector<DependencyPtr>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d->toString());
    return out;
}

// Exactly 32 hex digits, because a digest of another length is refused.
const std::string kMd5 = "0123456789abcdef0123456789abcdef";

}  // namespace

TEST(Package, CreateFromFileBySuffix) {
    // The factory returns a raw pointer that the caller owns, hence the immediate wrap.
    std::unique_ptr<Package> deb(Package::createFromFile("foo", "1.0-1", "pool/foo_1.0-1_all.deb"));
    EXPECT_NE(dynamic_cast<DebPackage*>(deb.get()), nullptr);
    EXPECT_NE(dynamic_cast<const DebVersion*>(&deb->getVersion()), nullptr);
    EXPECT_EQ(deb->getFileName(), "pool/foo_1.0-1_all.deb");
    // In Debian order '~' sorts before the end of the string, so 1.0 is newer than 1.0~rc1. The
    // rpm package below gives the opposite answer for the same two strings, which shows that the
    // left operand's class picks the rules.
    EXPECT_TRUE(deb->getVersion() > Version("1.0~rc1-1"));  // Debian rules

    std::unique_ptr<Package> rpm(Package::createFromFile("foo", "1.0-1", "foo-1.0-1.x86_64.rpm"));
    EXPECT_NE(dynamic_cast<RPMPackage*>(rpm.get()), nullptr);
    EXPECT_EQ(dynamic_cast<const DebVersion*>(&rpm->getVersion()), nullptr);
    EXPECT_TRUE(rpm->getVersion() < Version("1.0~rc1-1"));  // rpm rules: '~' separates

    // The suffix must stand at the very end and in lower case: "foo.rpm.sig" contains ".rpm" but
    // does not end in it, and "foo.DEB" differs in case.
    for (const char* name : {"foo.tar", "foo.rpm.sig", "", "foo.DEB"}) {
        try {
            // Nothing is deleted when the factory throws as expected; the delete only frees the
            // object if a name is wrongly accepted.
            delete Package::createFromFile("foo", "1.0", name);
            ADD_FAILURE() << name;
        } catch (error& e) {
            EXPECT_EQ(e.message(), std::string("Unable to create package object from file ") + name + "\n");
            EXPECT_EQ(e.eclass, 0);
            EXPECT_EQ(e.rep, 0);
            EXPECT_EQ(e.sys, 0);
            EXPECT_EQ(e.supp, 0);
        }
    }
    // The suffix is fine here, so the throw comes from the empty version.
    EXPECT_THROW(Package::createFromFile("foo", "", "foo.rpm"), error);
}

TEST(Package, ConstructionDefaultsAndPrinting) {
    Package p("foo", std::string("1:2.0-3"));
    EXPECT_EQ(p.getName(), StringPool::intern("foo"));
    EXPECT_EQ(p.getTypeLetter(), 'n');
    // An architecture that was never set is "" and is left out of the printed name, while setting
    // an empty one further down stores "noarch".
    EXPECT_STREQ(p.getArch(), "");
    EXPECT_EQ(p.getBuildTime(), 0u);
    EXPECT_EQ(p.getTime(), 0);
    EXPECT_EQ(p.getSize(), 0);
    EXPECT_FALSE(p.hasMd5());
    // Without a digest the hex text is 32 zeros, not an empty string, so hasMd5() is the call that
    // tells whether there is one.
    EXPECT_EQ(p.getMd5Hex(), std::string(32, '0'));
    EXPECT_EQ(p.getSource(), nullptr);
    EXPECT_TRUE(p.getRequires().empty() && p.getProvides().empty() && p.getConflicts().empty() &&
                p.getObsoletes().empty());

    std::ostringstream os;
    os << p;
    EXPECT_EQ(os.str(), "foo-1:2.0-3");
    p.setArch("x86_64");
    os.str("");
    // The cast selects the package pointer output, which prints a null pointer as "(null)" instead
    // of using it.
    os << &p << " " << static_cast<const Package*>(nullptr);
    EXPECT_EQ(os.str(), "foo-1:2.0-3.x86_64 (null)");
    p.setArch("");
    EXPECT_STREQ(p.getArch(), "noarch");

    // Without a file name the name and [E:]V stand in, and stay.
    EXPECT_EQ(p.getFileName(), "foo-1:2.0");
    p.setVersion(new Version("5.0"));
    EXPECT_EQ(p.getFileName(), "foo-1:2.0");
    Package bare("bare", nullptr);
    EXPECT_EQ(bare.getFileName(), "bare-(no version)");
    std::ostringstream os2;
    os2 << bare;
    EXPECT_EQ(os2.str(), "bare");
    try {
        // getVersion() returns a reference and so has no way to hand back "none"; it throws.
        bare.getVersion();
        FAIL();
    } catch (error& e) {
        // Only the fixed 25-character beginning is compared; the rest of the message is left open.
        EXPECT_EQ(e.message().compare(0, 25, "Try of use NULL pointer: "), 0) << e.message();
    }
}

TEST(Package, Accessors) {
    Package p("foo", std::string("1.0"));
    p.setBuildTime("1700000000");
    EXPECT_EQ(p.getBuildTime(), 1700000000u);
    p.setSize("2048");
    EXPECT_EQ(p.getSize(), 2048);
    try {
        // The whole text must be a number; leading digits followed by letters are refused, not cut
        // down to 12.
        p.setSize("12kB");
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.message(), "Invalid number format.\n");
    }
    p.setMd5(kMd5);
    EXPECT_EQ(p.getMd5Hex(), kMd5);
    EXPECT_TRUE(p.hasMd5());
    // An empty digest clears the stored one and is not treated as a string of wrong length.
    p.setMd5("");
    EXPECT_FALSE(p.hasMd5());

    p.setClasses("a,,b");
    // The empty piece between the two commas is kept as a class of its own. The set sorts it
    // first, so joining gives ",a,b" and not the text that was put in.
    EXPECT_EQ(p.getClassSet(), (std::set<std::string>{"", "a", "b"}));
    EXPECT_EQ(p.getClasses(), ",a,b");

    // A property that was never set reads as "", so this call cannot tell it from one set to an
    // empty value.
    EXPECT_EQ(p.getProperty("X"), "");
    p.setProperty("X", "1");
    p.setProperty("X", "2");
    EXPECT_EQ(p.getProperty("X"), "2");
    // Setting the same name twice replaces the value and leaves one entry.
    EXPECT_EQ(p.getProperties().size(), 1u);

    ExtCatalogPackage ext("ext-foo", "1.0");
    EXPECT_EQ(ext.getCode(), "");
    ext.setCode("foo");
    ext.setDisplayName("Foo");
    ext.setDownloadUrl("https://example.invalid/foo.zip");
    // The extension setters store their values as ordinary properties, so the same value can be
    // read by either route, and evaluateString() can insert it by its property name.
    EXPECT_EQ(ext.getProperty("EXT_CODE"), "foo");
    EXPECT_EQ(ext.getProperty("EXT_DISPLAY_NAME"), "Foo");
    EXPECT_EQ(ext.getDownloadUrl(), "https://example.invalid/foo.zip");

    // This package was not made from an extension element and so has no node to return.
    try {
        p.getXmlNode();
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.eclass, error::C_INTERNAL);
    }
}

TEST(Package, ReadInfoOfKindsWithoutAFileReader) {
    Package base("foo", std::string("1.0"));
    ExtCatalogPackage ext("ext-foo", "1.0");
    // The cast gives both list entries one type, without which the loop's list would not compile.
    for (Package* p : {&base, static_cast<Package*>(&ext)}) {
        try {
            // Neither kind knows a package file format to read, so the call must fail instead of
            // leaving the package silently unfilled.
            p->readInfo();
            ADD_FAILURE();
        } catch (error& e) {
            EXPECT_EQ(e.message(), "Internal error: the information about a package of an unknown kind cannot be read.\n");
            EXPECT_EQ(e.eclass, 0);
            EXPECT_EQ(e.rep, 1);
            EXPECT_EQ(e.sys, 1);
            EXPECT_EQ(e.supp, 3);
        }
    }
}

TEST(Package, DependencyLists) {
    Package p("foo", std::string("2:1.5-3"));
    // Five requirements go in and three stay: the empty one and the rpmlib() one are dropped. The
    // other lists drop only empty text.
    p.addRequire("");
    p.addRequire("rpmlib(PayloadIsXz) <= 5.2-1");
    p.addRequire("bar >= 1.0");
    p.addRequire("/bin/sh");
    p.addRequire("baz");
    p.addProvide("");
    p.addProvide("rpmlib(x)");  // the filter is for requirements only
    p.addConflict("");
    p.addConflict("old < 1");
    p.addObsolete("rpmlib(y)");
    EXPECT_EQ(printed(p.getRequires()), (std::vector<std::string>{"bar >= 1.0", "/bin/sh", "baz"}));
    EXPECT_EQ(printed(p.getProvides()), (std::vector<std::string>{"rpmlib(x)"}));
    EXPECT_EQ(printed(p.getConflicts()), (std::vector<std::string>{"old < 1"}));
    EXPECT_EQ(printed(p.getObsoletes()), (std::vector<std::string>{"rpmlib(y)"}));
    // A leading slash is what turns requirement text into a file dependency; "/bin/sh" now stands
    // at index 1, after "bar >= 1.0".
    EXPECT_TRUE(p.getRequire(1)->isFile());
    EXPECT_FALSE(p.getRequire(0)->isFile());
    for (const auto& d : p.getRequires()) EXPECT_EQ(d->getMaster(), &p);
    // An index past the end gives a null pointer, not an exception, so callers have to test the
    // result.
    EXPECT_EQ(p.getRequire(5), DependencyPtr());
    EXPECT_EQ(p.getProvide(1), DependencyPtr());
    EXPECT_EQ(p.getConflict(1), DependencyPtr());
    EXPECT_EQ(p.getObsolete(1), DependencyPtr());

    // Removing past the end does nothing. Removing index 1 takes out "/bin/sh" and moves "baz"
    // down from 2 to 1, so indexes held from before are stale.
    p.removeRequire(7);
    p.removeRequire(1);
    EXPECT_EQ(printed(p.getRequires()), (std::vector<std::string>{"bar >= 1.0", "baz"}));

    auto zip = p.createDependency("/usr/bin/zip");
    EXPECT_TRUE(zip->isFile());
    // The cast is valid only because isFile() was true. A file dependency made from text alone has
    // mode 0 and no digest.
    EXPECT_EQ(static_cast<DependencyFile*>(zip.get())->getMode(), 0);
    EXPECT_EQ(static_cast<DependencyFile*>(zip.get())->getMd5(), nullptr);
    auto zip3 = p.createDependency("zip >= 3.0");
    EXPECT_FALSE(zip3->isFile());
    EXPECT_EQ(zip3->getMaster(), &p);

    // The self provide is made once.
    DependencyPtr self = p.getSelfProvide();
    // The self provide carries the full version, epoch and release included.
    EXPECT_EQ(self->toString(), "foo = 2:1.5-3");
    // Both sides are pointers, so this asks for the same object, not merely equal text.
    EXPECT_EQ(p.getSelfProvide(), self);
    EXPECT_TRUE(p.getProvides().size() == 1u);  // not added to the list

    // Providing: matches against the provides list only.
    p.addProvide("libfoo.so.1()(64bit)");
    EXPECT_TRUE(p.providesDependency(std::make_shared<DependencyLogical>("libfoo.so.1()(64bit)")));
    // The package is called foo, but its name and its self provide do not count until a matching
    // entry is in the provides list.
    EXPECT_FALSE(p.providesDependency(std::make_shared<DependencyLogical>("foo")));
    EXPECT_FALSE(p.providesDependency(DependencyPtr()));
    Package empty("e", std::string("1"));
    // With an empty list nothing matches, not even the package's own name.
    EXPECT_FALSE(empty.providesDependency(std::make_shared<DependencyLogical>("e")));
}

TEST(Package, CopyDependenciesAndDependsOn) {
    Package a("a", std::string("1.0")), b("b", std::string("1.0")), c("c", std::string("1.0"));
    a.addRequire("b");
    a.addRequire("c");
    b.addProvide("b");
    {
        // The requirement does not keep its resolvers alive. This one is owned only by the local
        // pointer and dies at the closing brace; had it lived, its master would have made a depend
        // on c.
        DependencyPtr gone = std::make_shared<DependencyLogical>("c", &c);
        a.getRequire(1)->addResolver(gone);
    }
    // This resolver is held by b's provides list, so it stays valid as long as b keeps it there.
    a.getRequire(0)->addResolver(b.getProvide(0));
    // The answer comes from the resolvers' masters: the resolver of a's first requirement belongs
    // to b. Matching names alone would not be enough.
    EXPECT_TRUE(a.dependsOn(&b));
    EXPECT_FALSE(a.dependsOn(&c));  // its resolver no longer exists
    // The relation has a direction: b has no requirements, so it depends on nothing.
    EXPECT_FALSE(b.dependsOn(&a));

    Package d("a", std::string("2.0"));
    d.addConflict("x");
    // Copying replaces the lists and does not merge them: a has no conflicts, so d loses "x".
    d.copyDependencies(&a);
    EXPECT_EQ(d.getRequires(), a.getRequires());  // the same objects
    EXPECT_TRUE(d.getConflicts().empty());
    // No resolver was added to d itself; it came along with the shared requirement objects.
    EXPECT_TRUE(d.dependsOn(&b));
    // Copying from itself must not empty the lists first, or both requirements would be gone
    // before they were read.
    d.copyDependencies(&d);
    EXPECT_EQ(d.getRequires().size(), 2u);
}

TEST(Package, EvaluateString) {
    Package p("foo", std::string("1.0"));
    p.setProperty("EXT_CODE", "abc");
    p.setProperty("EMPTY", "");
    p.setProperty("OPEN", "x[");
    struct Case { const char* in; const char* out; } cases[] = {
        {"get [EXT_CODE] from [X]", "get abc from [X]"},
        {"[EXT_CODE][EXT_CODE]", "abcabc"},
        {"no placeholders", "no placeholders"},
        {"unclosed [EXT_CODE", "unclosed [EXT_CODE"},
        {"a]b[EXT_CODE]", "a]babc"},
        {"[EMPTY]x", "x"},
        {"[EMPTY][EXT_CODE]", "abc"},
        {"y[EMPTY][EXT_CODE]", "yabc"},
        // The search resumes inside the inserted value, so a value ending
        // in '[' opens a placeholder of its own.
        {"[OPEN]EXT_CODE]", "xabc"},
        {"[]", "[]"},
    };
    // Text between brackets is replaced only if a property of that name exists; otherwise the
    // brackets stay and the search moves on. For "[OPEN]EXT_CODE]" the first step gives
    // "x[EXT_CODE]" and the second "xabc".
    for (const auto& c : cases) EXPECT_EQ(p.evaluateString(c.in), c.out) << c.in;
    pmtest::LogCapture log;
    p.evaluateString("get [EXT_CODE] from [X]");
    // The logged expression already holds "abc" where the first placeholder was, because
    // replacement works from left to right on one string.
    EXPECT_TRUE(log.has("debug: Package::evaluateString: undefined property X in expression get abc from [X]\n"))
        << log.text();
}

TEST(Package, FileDigestCheck) {
    pmtest::spit("/tmp/pkg_file.rpm", "package bytes");
    // md5sum prints the digest first and the file name after it, so the first 32 characters are
    // the digest. An outside tool keeps the expected value independent of the tested code.
    std::string sum = pmtest::run("md5sum /tmp/pkg_file.rpm").substr(0, 32);
    Package p("foo", std::string("1.0"));
    p.setFileName("/tmp/pkg_file.rpm");
    // A file without a recorded digest counts as not valid, even though it exists.
    EXPECT_FALSE(p.isFileMd5Valid());
    p.setMd5(sum);
    EXPECT_TRUE(p.isFileMd5Valid());
    pmtest::spit("/tmp/pkg_file.rpm", "other bytes");
    // The name and digest are unchanged and only the content differs, so the check has to read the
    // file again on each call.
    EXPECT_FALSE(p.isFileMd5Valid());
    p.setFileName("/tmp/no_such_file.rpm");
    // A missing file is a plain false, not an exception.
    EXPECT_FALSE(p.isFileMd5Valid());
}

TEST(PackageXml, AttributesTable) {
    auto p = from_xml("<package name='foo' file='foo-2.0-3.x86_64.rpm' version='2.0' release='3' arch='x86_64' md5='" +
                          kMd5 + "' buildtime='1700000000' size='2048' classes='a,,b'/>",
                      Package::T_BUILD);
    EXPECT_NE(dynamic_cast<RPMPackage*>(p.get()), nullptr);
    EXPECT_STREQ(p->getName(), "foo");
    // Version and release come from separate attributes and are joined with '-'; with an empty
    // release, as in the next package, no '-' is added.
    EXPECT_EQ(p->getVersion().toString(), "2.0-3");
    EXPECT_STREQ(p->getArch(), "x86_64");
    EXPECT_EQ(p->getFileName(), "foo-2.0-3.x86_64.rpm");
    EXPECT_EQ(p->getMd5Hex(), kMd5);
    EXPECT_EQ(p->getBuildTime(), 1700000000u);
    EXPECT_EQ(p->getSize(), 2048);
    EXPECT_EQ(p->getTypeLetter(), 'b');
    EXPECT_EQ(p->getClasses(), ",a,b");
    // Only extension packages keep a copy of their element.
    EXPECT_FALSE(p->hasXmlNode());
    EXPECT_TRUE(p->getProvides().empty());  // children are read for extensions only

    p = from_xml("<package name='foo' file='foo_2.0_all.deb' version='1:2.0' release='' arch='' md5='' "
                 "buildtime='0' size='0'/>",
                 Package::T_UPDATE);
    // Attributes that are present but empty are accepted: no release, "noarch" and no digest. The
    // classes attribute may be left out altogether.
    EXPECT_NE(dynamic_cast<DebPackage*>(p.get()), nullptr);
    EXPECT_EQ(p->getVersion().toString(), "1:2.0");
    EXPECT_STREQ(p->getArch(), "noarch");
    EXPECT_FALSE(p->hasMd5());
    EXPECT_EQ(p->getTypeLetter(), 'u');
    EXPECT_TRUE(p->getClassSet().empty());

    // A 64-digit digest keeps its first 32 digits.
    p = from_xml("<package name='foo' file='f.rpm' version='1' release='' arch='' md5='" + kMd5 +
                     "ffffffffffffffffffffffffffffffff' buildtime='1' size='1'/>",
                 Package::T_THIRDPARTY);
    EXPECT_EQ(p->getMd5Hex(), kMd5);
}

TEST(PackageXml, MissingAttributesAndBadValues) {
    const std::string full =
        "name='foo' file='foo.rpm' version='1.0' release='1' arch='noarch' md5='' buildtime='1' size='2'";
    // Each pass removes one attribute from a complete element, so the failure can only come from
    // that one.
    for (const char* attr : {"name", "file", "version", "release", "arch", "md5", "buildtime", "size"}) {
        std::string xml = "<package " + full + "/>";
        std::size_t at = xml.find(std::string(" ") + attr + "='");
        // Cuts from the blank before the name through the closing quote. For " md5=''" the closing
        // quote is 6 places after the blank, so 7 characters go.
        xml.erase(at, xml.find('\'', xml.find('\'', at) + 1) - at + 1);
        pmtest::LogCapture log;
        try {
            from_xml(xml, Package::T_BUILD);
            ADD_FAILURE() << xml;
        } catch (error& e) {
            // The error text is the same for each attribute; only the log line checked below names
            // the missing one.
            EXPECT_EQ(e.message(), "There is an error in Orvik Installer's configuration file.\n") << xml;
            EXPECT_EQ(e.eclass, error::C_REPOSITORY);
            EXPECT_EQ(e.supp, 3);
        }
        EXPECT_TRUE(log.has(std::string("No '") + attr + "' attribute for tag 'package'\n")) << xml;
    }
    // Without a file no digest, build time or size is needed.
    EXPECT_NO_THROW(from_xml("<package name='e' file='' version='1' release='' arch=''/>", Package::T_EXTENSION));

    // An empty message marks a row that must succeed. The rows with a bad file name or an empty
    // version also lack the digest, build time and size, so they show that those two faults are
    // found before the later attributes are asked for.
    struct Bad { std::string xml; std::string message; } bad[] = {
        {"<package name='foo' file='foo.tar' version='1' release='' arch=''/>",
         "Unable to create package object from file foo.tar\n"},
        {"<package name='foo' file='' version='1' release='' arch=''/>",
         "Unable to create package object from file \n"},
        {"<package name='foo' file='f.rpm' version='1' release='' arch='' md5='abc' buildtime='1' size='1'/>",
         "MD5 string size is not 32- 3 abc\n"},
        {"<package name='foo' file='f.rpm' version='1' release='' arch='' md5='' buildtime='12a' size='1'/>",
         "Invalid number format.\n"},
        {"<package name='foo' file='f.rpm' version='1' release='' arch='' md5='' buildtime='1' size='-'/>", ""},
        {"<package name='foo' file='f.rpm' version='' release='' arch=''/>", "The version of a package is empty.\n"},
    };
    for (const auto& b : bad) {
        if (b.message.empty()) {
            // "-" is sign only: a number of 0, as the number reader has it.
            EXPECT_EQ(from_xml(b.xml, Package::T_BUILD)->getSize(), 0);
            continue;
        }
        try {
            from_xml(b.xml, Package::T_BUILD);
            ADD_FAILURE() << b.xml;
        } catch (error& e) {
            EXPECT_EQ(e.message(), b.message) << b.xml;
        }
    }
}

TEST(PackageXml, ExtensionPackages) {
    pmtest::LogCapture log;
    std::unique_ptr<Package> p;
    {
        auto doc = parse(
            "<package name='ext-foo' file='' version='1.0' release='1' arch='noarch' classes='ext'>"
            "<requires>orvik-core &gt;= 18.0</requires>"
            "<requires>rpmlib(Foo)</requires>"
            "<provides>foo-api = 2</provides>"
            "<detect><file>/x</file></detect>"
            "<conflicts>old-foo</conflicts>"
            "<obsoletes>/usr/lib/foo.so</obsoletes>"
            "<!-- requires -->"
            "<actions sequence='install'><execute program='/bin/true' command-line=''/></actions>"
            "</package>");
        // This overload takes a pointer, while from_xml() goes through the one taking a reference.
        p.reset(Package::createFromXml(doc->RootElement(), Package::T_EXTENSION));
    }
    // The document is gone; the package keeps its own copy of the element.
    ASSERT_NE(dynamic_cast<ExtCatalogPackage*>(p.get()), nullptr);
    EXPECT_EQ(p->getTypeLetter(), 'e');
    EXPECT_EQ(p->getRawFileName(), "");
    EXPECT_STREQ(p->getXmlNode()->Attribute("name"), "ext-foo");
    EXPECT_NE(p->getXmlNode()->FirstChildElement("detect"), nullptr);
    // The parser has turned the entity back into '>', and the rpmlib() filter applies to XML
    // requirements as well.
    EXPECT_EQ(printed(p->getRequires()), (std::vector<std::string>{"orvik-core >= 18.0"}));
    // The self provide is appended after the listed ones because the element has actions. It is
    // the very object that getSelfProvide() returns, as the next check shows.
    EXPECT_EQ(printed(p->getProvides()), (std::vector<std::string>{"foo-api = 2", "ext-foo = 1.0-1"}));
    EXPECT_EQ(p->getProvide(1), p->getSelfProvide());
    EXPECT_EQ(printed(p->getConflicts()), (std::vector<std::string>{"old-foo"}));
    EXPECT_TRUE(p->getObsolete(0)->isFile());
    EXPECT_TRUE(log.has("debug: Package::parseRequires ext-foo filename \n")) << log.text();
    EXPECT_TRUE(log.has("debug: Package ext-foo::parseRequires: add self provides ext-foo = 1.0-1\n"));

    // Neither a file nor actions: no self provide.
    p = from_xml("<package name='ext-bar' file='' version='1' release='' arch=''><provides>x</provides></package>",
                 Package::T_EXTENSION);
    EXPECT_EQ(printed(p->getProvides()), (std::vector<std::string>{"x"}));

    // A dependency element must hold exactly one text.
    for (const char* inner : {"<requires/>", "<requires>a<b/>c</requires>"}) {
        try {
            from_xml(std::string("<package name='e' file='' version='1' release='' arch=''>") + inner + "</package>",
                     Package::T_EXTENSION);
            ADD_FAILURE() << inner;
        } catch (tinybind::err& e) {
            // This exception is of another type than error, and its message is a field, not a
            // method.
            EXPECT_NE(e.message.find("element 'requires'"), std::string::npos) << e.message;
        }
    }

    // parseRequires without an element changes nothing.
    Package plain("plain", std::string("1.0"));
    plain.addRequire("r");
    // The throw comes before the lists are touched, so the requirement added by hand survives and
    // no self provide appears.
    EXPECT_THROW(plain.parseRequires(), error);
    EXPECT_EQ(plain.getRequires().size(), 1u);
    EXPECT_TRUE(plain.getProvides().empty());
}

TEST(Package, LogStatementsPrintPackagesDependenciesAndVersions) {
    pmtest::LogCapture log;
    Package p("foo", std::string("1:2.0-3"));
    p.setArch("x86_64");
    p.addRequire("bar >= 1.0");
    const Package* pp = &p;
    DependencyPtr req = p.getRequire(0);
    // Prints through a package pointer, a dependency pointer and two references. The pointers must
    // give the text of what they point to, not an address.
    Log(2) << "pkg " << pp << " req " << req << " ver " << p.getVersion() << " dep " << *req;
    EXPECT_TRUE(log.has("pkg foo-1:2.0-3.x86_64 req bar >= 1.0 ver 1:2.0-3 dep bar >= 1.0\n")) << log.text();
}
