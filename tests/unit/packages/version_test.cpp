#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "common/packages/Version.h"
#include "common/base/error.h"
#include "unit/package_model_support.h"

using pmtest::sign;

namespace {

const char* kPython = "/usr/bin/python3";

std::string empty_version_text() {
    return "The version of a package is empty.\n";
}

}  // namespace

TEST(Version, ParseTable) {
    struct Case {
        const char* text;
        std::uint64_t epoch;
        bool hasEpoch;
        const char* version;
        const char* release;
        const char* versionString;
        const char* toString;
    } cases[] = {
        {"1.0", 0, false, "1.0", "", "1.0", "1.0"},
        {"1.0-1", 0, false, "1.0", "1", "1.0", "1.0-1"},
        {"2:1.0-5", 2, true, "1.0", "5", "2:1.0", "2:1.0-5"},
        {"0:1.0", 0, true, "1.0", "", "0:1.0", "0:1.0"},
        // The cut at the first '-' comes before the epoch.
        {"1.2-3-4", 0, false, "1.2", "3-4", "1.2", "1.2-3-4"},
        {"1:2:3", 1, true, "2:3", "", "1:2:3", "1:2:3"},
        {"1.0-2:3", 0, false, "1.0", "2:3", "1.0", "1.0-2:3"},
        {"abc:1.0", 0, true, "1.0", "", "0:1.0", "0:1.0"},
        {" 7x:1.0", 7, true, "1.0", "", "7:1.0", "7:1.0"},
        {"1:", 1, true, "", "", "1:no_versioning_data", "1:no_versioning_data"},
        {"1:-4", 1, true, "", "4", "1:no_versioning_data", "1:no_versioning_data-4"},
        {"1.0-", 0, false, "1.0", "", "1.0", "1.0"},
    };
    for (const auto& c : cases) {
        Version v(c.text);
        EXPECT_EQ(v.getEpoch(), c.epoch) << c.text;
        EXPECT_EQ(v.hasEpoch(), c.hasEpoch) << c.text;
        EXPECT_EQ(v.getVersion(), c.version) << c.text;
        EXPECT_EQ(v.getRelease(), c.release) << c.text;
        EXPECT_EQ(v.versionString(), c.versionString) << c.text;
        EXPECT_EQ(v.toString(), c.toString) << c.text;
        std::ostringstream os;
        os << v;
        EXPECT_EQ(os.str(), c.toString);
        // The printed form parses back into an equal version (an empty
        // version part is printed as a word of its own).
        if (!v.getVersion().empty()) {
            EXPECT_TRUE(Version(v.toString()) == v) << c.text;
        }
    }
}

TEST(Version, EmptyTextsFail) {
    for (const char* text : {"", "-", "-1", "-1.0-2"}) {
        try {
            Version v(text);
            FAIL() << text;
        } catch (error& e) {
            EXPECT_EQ(e.message(), empty_version_text()) << text;
            EXPECT_EQ(e.eclass, error::C_REPOSITORY);
            EXPECT_EQ(e.rep, 1);
            EXPECT_EQ(e.sys, 1);
            EXPECT_EQ(e.supp, 3);
        }
        EXPECT_THROW(DebVersion{text}, error);
    }
}

TEST(Version, SetReleaseAndEpoch) {
    Version v("1.0");
    v.setRelease(nullptr);
    v.setRelease("");
    EXPECT_EQ(v.toString(), "1.0");
    v.setRelease("3.el9");
    v.setEpoch(0);
    EXPECT_EQ(v.toString(), "0:1.0-3.el9");
    // A written epoch of 0 ranks above a missing one.
    EXPECT_TRUE(v > Version("1.0-3.el9"));
}

TEST(Version, RpmComparisonTable) {
    // expected sign of a.compare(b); the reverse comparison must give the
    // opposite sign except where both texts run out on separators.
    struct Case { const char* a; const char* b; int expected; } cases[] = {
        {"1.0", "1.0", 0},
        {"1.0", "1.0.0", -1},
        {"1.01", "1.1", 0},
        {"10", "9", 1},
        {"1.10", "1.9", 1},
        {"1.0", "1_0", 0},
        {"1..0", "1.0", 0},
        {"0:1.0", "1.0", 1},
        {"1:1.0", "2.0", 1},
        {"1:1.0", "0:2.0", 1},
        {"1.0-1", "1.0", 1},
        {"1.0-10", "1.0-9", 1},
        {"1.0-", "1.0", 0},
        {"1.0a", "1.0", 1},
        {"1.0a", "1.0.1", -1},
        {"a", "1", -1},
        {"1a", "1.0", -1},
        {"1.B", "1.a", -1},
        {"1.ab", "1.abc", -1},
        {"1.0.1", "1.0", 1},
        {"2.00001", "2.1", 0},
        {"1.0\xe9" "1", "1.0.1", 0},  // bytes above 127 separate like '.'
        {"1.0-1.el9", "1.0-1.el10", -1},
        {"18446744073709551615:1", "1:1", 1},
    };
    for (const auto& c : cases) {
        Version a(c.a), b(c.b);
        EXPECT_EQ(sign(a.compare(b)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(b.compare(a)), -c.expected) << c.b << " vs " << c.a;
        EXPECT_EQ(a == b, c.expected == 0);
        EXPECT_EQ(a < b, c.expected < 0);
        EXPECT_EQ(a > b, c.expected > 0);
    }
}

TEST(Version, SegmentComparisonOfTrailingSeparators) {
    Version v("0");
    struct Case { const char* a; const char* b; int expected; } cases[] = {
        {"1.0.", "1.0..", -1},
        {"1.0..", "1.0.", -1},  // both run out: the left one is the lower
        {"1.0.", "1.0", 1},
        {"1.0", "1.0.", -1},
        {"1.0.", "1.0.", 0},
        {"", "", 0},
        {"", "1", -1},
        {"1", "", 1},
        {"", ".", -1},
        {".", "", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sign(v.compareSegments(c.a, c.b)), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
}

TEST(Version, ComparisonDispatchesOnTheLeftOperand) {
    // '~' is a separator to the rpm rules and sorts first to the Debian ones.
    Version rpmStyle("1.0~rc1");
    DebVersion debStyle("1.0~rc1");
    DebVersion deb10("1.0");
    Version rpm10("1.0");
    EXPECT_TRUE(rpmStyle > deb10);
    EXPECT_TRUE(debStyle < rpm10);
    EXPECT_TRUE(rpm10 < rpmStyle);
    EXPECT_TRUE(deb10 > debStyle);
}

TEST(DebVersion, ComparisonTable) {
    struct Case { const char* a; const char* b; int expected; } cases[] = {
        {"1.0~rc1", "1.0", -1},
        {"1.0", "1.0a", -1},
        {"1.0a", "1.0+b1", -1},
        {"1.0-1", "1.0-1.1", -1},
        {"1.0~~", "1.0~", -1},
        {"1.0~", "1.0", -1},
        {"1:1.0", "2.0", 1},
        {"0:1.0", "1.0", 0},  // Debian: a missing epoch is epoch 0
        {"1.0-1-2", "1.0-1-10", -1},
        {"2.30-1ubuntu4", "2.30-1ubuntu10", -1},
        {"1.001", "1.1", 0},
        {"1.0-", "1.0", 0},
        {"7.6.q-31", "7.6.q-31", 0},
        {"a", "B", 1},
        {"1.0.", "1.0", 1},
        {"1.0\xe9", "1.0.", -1},  // a byte above 127 weighs 128..255, '.' 302
    };
    for (const auto& c : cases) {
        DebVersion a(c.a), b(c.b);
        EXPECT_EQ(sign(a.compare(b)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(b.compare(a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(DebVersion, MalformedAndBlankTextsGiveMinus255WithALineOnStandardError) {
    struct Case { std::string a; std::string b; const char* line; } cases[] = {
        {"<unknown>", "1.0", "version a is noninformative\n"},
        {"1.0", "<unknown>", "version b is noninformative\n"},
        {"<unknown>", "<unknown>", "version a is noninformative\n"},
        {"1.0 beta", "1.0", "version a has bad syntax: version string has embedded spaces\n"},
        {"1.0", "1.0\tbeta", "version b has bad syntax: version string has embedded spaces\n"},
        {"1.0-1:2", "1.0", "version a has bad syntax: epoch in version is not number\n"},
        // b is not looked at once a failed.
        {"1.0 x", "2.0 y", "version a has bad syntax: version string has embedded spaces\n"},
    };
    for (const auto& c : cases) {
        DebVersion a(c.a);
        Version b(c.b);
        testing::internal::CaptureStderr();
        int r = a.compare(b);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, -255) << c.a << " vs " << c.b;
        EXPECT_EQ(err, c.line) << c.a << " vs " << c.b;
    }
    // Leading and trailing blanks are no embedded blanks.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DebVersion(" 1.0").compare(DebVersion("1.0")), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DebVersion, PartComparisonsAreInternalErrors) {
    DebVersion d("1.0");
    Version v("1.0");
    auto check = [](const std::function<void()>& f) {
        try {
            f();
            ADD_FAILURE() << "no error";
        } catch (error& e) {
            EXPECT_EQ(e.message(), "An internal error occurred in DebVersion, line &lt;line number&gt;\n");
            EXPECT_EQ(e.eclass, error::C_INTERNAL);
            EXPECT_EQ(e.rep, 1);
            EXPECT_EQ(e.sys, 1);
            EXPECT_EQ(e.supp, 3);
        }
    };
    check([&] { d.compareEpoch(v); });
    check([&] { d.compareVersionPart(v); });
    check([&] { d.compareReleasePart(v); });
    check([&] { d.compareSegments("1", "2"); });
    std::unique_ptr<Version> copy(d.clone());
    check([&] { copy->compareEpoch(v); });
}

TEST(Version, NewestOfIsOneLinearPass) {
    std::vector<DebVersion> list = {DebVersion("1.0"), DebVersion("2.0~rc1"), DebVersion("2.0"),
                                    DebVersion("1:0.1"), DebVersion("1:0.1")};
    auto key = [](const DebVersion& v) -> const Version& { return v; };
    EXPECT_EQ(newest_of(list.begin(), list.end(), key) - list.begin(), 3);  // first of the equal ones
    EXPECT_TRUE(newest_of(list.begin(), list.begin(), key) == list.begin());
    // Malformed texts make the comparison no ordering at all; the pass
    // still ends with one of the elements and reads nothing else.
    std::vector<DebVersion> odd = {DebVersion("2 0"), DebVersion("<unknown>"), DebVersion("1.0")};
    testing::internal::CaptureStderr();
    auto it = newest_of(odd.begin(), odd.end(), key);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(it >= odd.begin() && it < odd.end());
}

// ------------------------------------------------ differential comparisons

namespace {

// A private temporary file, removed with the object: two runs of the
// tests at once never share one.
class TempFile {
public:
    TempFile() {
        char name[] = "/tmp/version_pairs_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        path_ = fd >= 0 ? name : "";
    }
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Version pairs drawn from this machine's package index. The close calls
// (revisions, '~' and '+' suffixes, epochs) come from the relations: each
// versioned relation's version against the versions of the package it
// names, the comparisons a resolver makes. (The index lists one version per
// package, so versions of one package give none.) Random pairs of all the
// versions fill up to the number wanted.
std::vector<std::pair<std::string, std::string>> index_pairs(std::size_t wanted) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const std::string text =
        pmtest::run("apt-cache dumpavail 2>/dev/null | grep -E '^(Package|Version|Depends|Pre-Depends|Breaks): '");
    std::map<std::string, std::string> versionOf;  // package -> its version
    std::vector<std::pair<std::string, std::string>> relations;  // (name, version named)
    std::string package;
    for (const std::string& line : pmtest::lines_of(text)) {
        if (line.compare(0, 9, "Package: ") == 0) {
            package = line.substr(9);
        } else if (line.compare(0, 9, "Version: ") == 0) {
            if (!package.empty()) versionOf.emplace(package, line.substr(9));
        } else {
            // "name[:arch] (op version)" between the separators ',' and '|'.
            std::size_t at = line.find(": ") + 2;
            while (at < line.size()) {
                std::size_t end = line.find_first_of(",|", at);
                if (end == std::string::npos) end = line.size();
                const std::string rel = line.substr(at, end - at);
                const std::size_t open = rel.find('('), close = rel.find(')');
                if (open != std::string::npos && close != std::string::npos && close > open) {
                    std::istringstream name(rel.substr(0, open)), constraint(rel.substr(open + 1, close - open - 1));
                    std::string n, op, v;
                    name >> n;
                    constraint >> op >> v;
                    if (!n.empty() && !v.empty()) relations.emplace_back(n.substr(0, n.find(':')), v);
                }
                at = end + 1;
            }
        }
    }
    std::set<std::pair<std::string, std::string>> seenPairs;
    for (const auto& r : relations) {
        auto it = versionOf.find(r.first);
        if (it != versionOf.end() && it->second != r.second && seenPairs.emplace(it->second, r.second).second)
            pairs.emplace_back(it->second, r.second);
    }
    std::vector<std::string> all;
    std::set<std::string> seen;
    for (const auto& kv : versionOf)
        if (seen.insert(kv.second).second) all.push_back(kv.second);
    if (all.size() < 2) return {};
    std::mt19937 rng(20240611);
    std::shuffle(pairs.begin(), pairs.end(), rng);
    if (pairs.size() > wanted / 2) pairs.resize(wanted / 2);  // half close calls, half random
    std::uniform_int_distribution<std::size_t> pick(0, all.size() - 1);
    while (pairs.size() < wanted) {
        const std::string& a = all[pick(rng)];
        const std::string& b = all[pick(rng)];
        pairs.emplace_back(a, b);
        if (pairs.size() % 50 == 0) pairs.emplace_back(a, a);
    }
    return pairs;
}

// Pairs whose sides share everything up to a revision or a suffix: the same
// upstream digits before the first '-', '~' or '+'.
std::size_t close_calls(const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto stem = [](const std::string& v) { return v.substr(0, v.find_first_of("-~+")); };
    std::size_t n = 0;
    for (const auto& p : pairs) n += p.first != p.second && stem(p.first) == stem(p.second);
    return n;
}

bool has_separator_end(const std::string& s) {
    if (s.empty()) return false;
    unsigned char c = static_cast<unsigned char>(s.back());
    return !std::isalnum(c) || c > 127;
}

// Inputs on which the rpm rules of Version and rpm's own comparison are
// meant to agree: no '~' or '^', no trailing separators, and epochs either
// on both sides or on neither.
bool rpm_comparable(const Version& a, const Version& b) {
    for (const Version* v : {&a, &b}) {
        for (const std::string* s : {&v->getVersion(), &v->getRelease()}) {
            if (s->find_first_of("~^") != std::string::npos) return false;
            if (has_separator_end(*s)) return false;
        }
    }
    return a.hasEpoch() == b.hasEpoch();
}

std::string rpm_fields(const Version& v) {
    return (v.hasEpoch() ? std::to_string(v.getEpoch()) : std::string()) + "\t" + v.getVersion() + "\t" +
           v.getRelease();
}

bool have_python_rpm() {
    int rc = 0;
    pmtest::run(std::string(kPython) + " -c 'import rpm' >/dev/null 2>&1", &rc);
    return rc == 0;
}

}  // namespace

TEST(VersionDifferential, DebVersionAgreesWithDpkgOnThePackageIndex) {
    if (!pmtest::have_tool("apt-cache") || !pmtest::have_tool("dpkg"))
        GTEST_SKIP() << "apt-cache or dpkg missing";
    auto pairs = index_pairs(12000);
    if (pairs.size() < 10000) GTEST_SKIP() << "no package index on this machine (apt-get update)";

    // The sample holds close calls, not only far-apart random pairs (about a
    // tenth of them on a Debian 12 index; how many depends on the index).
    EXPECT_GT(close_calls(pairs), pairs.size() / 20);

    std::string input;
    for (const auto& p : pairs) input += p.first + " " + p.second + "\n";
    TempFile file;
    ASSERT_FALSE(file.path().empty());
    pmtest::spit(file.path(), input);
    // Every pair through libdpkg's comparison, the code that dpkg
    // --compare-versions runs, in one process; a sample of them through the
    // dpkg program itself (a run or two per pair) shows that the two agree.
    int rc = 0;
    std::string out = pmtest::run(std::string(DPKG_COMPARE) + " < " + file.path(), &rc);
    ASSERT_EQ(rc, 0);
    auto results = pmtest::lines_of(out);
    ASSERT_EQ(results.size(), pairs.size());

    const std::size_t kSample = 400;
    std::string sample;
    std::vector<std::string> sampled;
    for (std::size_t i = 0; i < pairs.size(); i += pairs.size() / kSample) {
        sample += pairs[i].first + " " + pairs[i].second + "\n";
        sampled.push_back(results[i]);
    }
    TempFile sampleFile;
    ASSERT_FALSE(sampleFile.path().empty());
    pmtest::spit(sampleFile.path(), sample);
    const std::string byProgram = pmtest::run(
        std::string(kPython) + " " + pmtest::fixture("dpkg_compare.py") + " < " + sampleFile.path(), &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(pmtest::lines_of(byProgram), sampled) << "libdpkg and the dpkg program disagree";

    std::size_t mismatches = 0, lower = 0, higher = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        int dpkg = std::stoi(results[i]);
        int ours = sign(DebVersion(pairs[i].first).compare(DebVersion(pairs[i].second)));
        lower += dpkg < 0;
        higher += dpkg > 0;
        if (ours != dpkg && ++mismatches <= 20)
            ADD_FAILURE() << pairs[i].first << " vs " << pairs[i].second << ": dpkg " << dpkg << ", ours " << ours;
    }
    EXPECT_EQ(mismatches, 0u);
    // The sample is not one-sided.
    EXPECT_GT(lower, pairs.size() / 10);
    EXPECT_GT(higher, pairs.size() / 10);
}

TEST(VersionDifferential, VersionAgreesWithRpmWhereBothRulesAgree) {
    if (!have_python_rpm()) GTEST_SKIP() << "python3-rpm missing";
    std::vector<std::pair<Version, Version>> pairs;
    auto add = [&pairs](const std::string& a, const std::string& b) {
        Version va(a), vb(b);
        if (rpm_comparable(va, vb)) pairs.emplace_back(va, vb);
    };
    // Real version texts, read with the rpm rules (release after the first
    // '-'), when there is a package index.
    for (const auto& p : index_pairs(8000)) add(p.first, p.second);
    // Generated texts that stress the segment rules: leading zeros, letters
    // against digits, runs of separators, differing segment counts.
    std::mt19937 rng(77);
    const std::string alphabet = "000112789aAbzZ..._+";
    auto gen = [&](int maxLen) {
        std::uniform_int_distribution<int> len(1, maxLen);
        std::uniform_int_distribution<std::size_t> ch(0, alphabet.size() - 1);
        std::string s;
        for (int n = len(rng); n > 0; --n) s += alphabet[ch(rng)];
        return s;
    };
    std::bernoulli_distribution coin(0.3);
    for (int i = 0; i < 8000; ++i) {
        std::string a = gen(8), b = coin(rng) ? a + gen(3) : gen(8);
        std::string ra = gen(4), rb = coin(rng) ? ra : gen(4);
        bool epoch = coin(rng);
        add((epoch ? "1:" : "") + a + "-" + ra, (epoch ? std::string(coin(rng) ? "1:" : "2:") : "") + b + "-" + rb);
    }
    ASSERT_GT(pairs.size(), 5000u);

    std::string input;
    for (const auto& p : pairs) input += rpm_fields(p.first) + "\t" + rpm_fields(p.second) + "\n";
    TempFile file;
    ASSERT_FALSE(file.path().empty());
    pmtest::spit(file.path(), input);
    int rc = 0;
    std::string out =
        pmtest::run(std::string(kPython) + " " + pmtest::fixture("rpm_compare.py") + " < " + file.path(), &rc);
    ASSERT_EQ(rc, 0);
    auto results = pmtest::lines_of(out);
    ASSERT_EQ(results.size(), pairs.size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        int rpm = std::stoi(results[i]);
        int ours = sign(pairs[i].first.compare(pairs[i].second));
        if (ours != rpm && ++mismatches <= 20)
            ADD_FAILURE() << pairs[i].first << " vs " << pairs[i].second << ": rpm " << rpm << ", ours " << ours;
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(VersionDifferential, DocumentedDifferencesFromRpm) {
    // Where the rpm rules of Version part from rpm's own comparison: '~' and
    // '^' are plain separators here, trailing separators count here, and a
    // written epoch ranks above a missing one here.
    struct Case { const char* a; const char* b; int ours; int rpm; } cases[] = {
        {"1.0~rc1", "1.0", 1, -1},
        {"1.0~rc1", "1.0rc1", 0, -1},
        {"1.0^1", "1.0.1", 0, -1},
        {"1.0^a", "1.0a", 0, -1},
        {"1.0.", "1.0", 1, 0},
        {"1.0", "1.0.", -1, 0},
        {"1.0.", "1.0..", -1, 0},
        {"1.0..", "1.0.", -1, 0},
        {"0:1.0", "1.0", 1, 0},
        {"1.0", "0:1.0", -1, 0},
    };
    bool live = have_python_rpm();
    std::string input;
    for (const auto& c : cases) {
        Version a(c.a), b(c.b);
        EXPECT_EQ(sign(a.compare(b)), c.ours) << c.a << " vs " << c.b;
        input += rpm_fields(a) + "\t" + rpm_fields(b) + "\n";
    }
    if (!live) return;
    TempFile file;
    ASSERT_FALSE(file.path().empty());
    pmtest::spit(file.path(), input);
    auto results = pmtest::lines_of(
        pmtest::run(std::string(kPython) + " " + pmtest::fixture("rpm_compare.py") + " < " + file.path()));
    ASSERT_EQ(results.size(), sizeof cases / sizeof cases[0]);
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(std::stoi(results[i]), cases[i].rpm) << cases[i].a << " vs " << cases[i].b;
}
