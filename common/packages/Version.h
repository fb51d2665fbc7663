#pragma once
// Version values: [E:]V[-R]. `Version` orders them the way rpm does,
// `DebVersion` the way the Debian tools do. Comparison is dispatched on the
// left operand; only the sign of a result carries meaning.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

class Version {
public:
    // Parses [E:]V[-R]; an empty text or an empty E:V part raises
    // err_empty_version.
    explicit Version(const std::string& text);
    Version(const Version& other);
    Version& operator=(const Version& other);
    virtual ~Version();

    virtual int compareEpoch(const Version& other) const;
    virtual int compareVersionPart(const Version& other) const;
    virtual int compareReleasePart(const Version& other) const;
    virtual int compare(const Version& other) const;
    // The rpm segment comparison of two texts.
    virtual int compareSegments(const std::string& a, const std::string& b) const;

    // A heap copy of the same kind.
    virtual Version* clone() const;

    // One plain Version per distinct text (its first len characters),
    // shared and kept until the process ends: the named dependencies of a
    // package index repeat a few tens of thousands of versions some 300,000
    // times. Raises as the constructor does.
    static const Version* shared(const char* text, std::size_t len);

    // [E:]V, "no_versioning_data" standing for an empty V.
    std::string versionString() const;
    // [E:]V[-R]: the text form printed and parsed back everywhere.
    std::string toString() const;

    std::uint64_t getEpoch() const { return epoch_; }
    bool hasEpoch() const { return hasEpoch_; }
    const std::string& getVersion() const { return version_; }
    const std::string& getRelease() const { return release_; }

    // Package readers fill these after construction. A null or empty text
    // leaves the release as it is.
    void setRelease(const char* release);
    void setRelease(const std::string& release) { setRelease(release.c_str()); }
    void setEpoch(std::uint64_t epoch);

protected:
    std::uint64_t epoch_;
    bool hasEpoch_;
    std::string version_;
    std::string release_;
};

class DebVersion : public Version {
public:
    explicit DebVersion(const std::string& text) : Version(text) {}
    DebVersion(const DebVersion& other) = default;

    // The part comparisons have no meaning under the Debian rules: each
    // raises err_no_debpartver.
    int compareEpoch(const Version& other) const override;
    int compareVersionPart(const Version& other) const override;
    int compareReleasePart(const Version& other) const override;
    int compareSegments(const std::string& a, const std::string& b) const override;
    // The Debian comparison of both texts. Never raises: a malformed or blank
    // text gives -255 after one line on standard error.
    int compare(const Version& other) const override;

    Version* clone() const override;
};

bool operator==(const Version& a, const Version& b);
bool operator<(const Version& a, const Version& b);
// Orders two version texts as plain Versions; a text Version refuses sorts
// below every text it accepts (two refused texts are equal), so one broken
// text cannot stop a sort or a choice among the others.
int compareVersionTexts(const std::string& a, const std::string& b);
bool operator>(const Version& a, const Version& b);
std::ostream& operator<<(std::ostream& os, const Version& v);

// The Debian character order comparison of two texts (null counts as empty).
int debian_order_compare(const char* a, const char* b);

// The highest element of [first, last) by operator> on key(*it) (a
// `const Version&`), in one
// linear pass: the comparisons are not a strict ordering for malformed
// texts, so sorting by them is not an option. Among equal ones the first
// wins; an empty range gives last.
template <class It, class Key>
It newest_of(It first, It last, Key key) {
    It best = last;
    for (It it = first; it != last; ++it) {
        if (best == last || key(*it) > key(*best)) best = it;
    }
    return best;
}
