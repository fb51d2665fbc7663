#pragma once
// The reading side of every XML document: loading a file with clear failures,
// the root check, walking child elements by name, and reading attributes and
// element text. Writing is done with TinyXML directly.
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include <tinyxml.h>

namespace tinybind {

// One exception family for every failure of this layer; callers that need the
// kind of failure use the type (notfound, parse_err), not the code alone.
struct err {
    err(int c, const std::string& m) : code(c), message(m) {}
    int code;
    std::string message;
};

// A missing child element (requiredChild only), so that callers can treat an
// optional child as absent.
struct notfound : err {
    explicit notfound(const std::string& m) : err(1, m) {}
};

// TinyXML rejected the file; row and col count from 1.
struct parse_err : err {
    parse_err(int c, const std::string& m, int r, int cl) : err(c, m), row(r), col(cl) {}
    int row;
    int col;
};

// Documents beyond these limits are refused before TinyXML sees them: its
// parser and destructor recurse once per level, so a hostile file could
// exhaust the stack, and it checks each new attribute against all earlier
// ones, so a start tag with many thousands of them takes minutes to read.
constexpr int max_depth = 256;
constexpr int max_attributes = 256;
// Catalog files are a few megabytes at most.
constexpr long max_file_size = 64L * 1024 * 1024;

class Document : public TiXmlDocument {
public:
    Document() = default;
    // Loads and parses the file; throws err (code -1) for a missing path or
    // a directory and parse_err for anything TinyXML refuses.
    // Only a regular file of at most max_file_size bytes is read: a FIFO or
    // a device under the name is refused before any read (err, code -1).
    explicit Document(const std::string& path);
    // As above, with the text of the elements named in linesKept read as
    // parse describes.
    Document(const std::string& path, const std::vector<std::string>& linesKept);

    // Parses a document held in memory (a request from another process,
    // say) with the same bounds and padding as a file; throws parse_err.
    //
    // TinyXML folds white space in element text: leading and trailing runs
    // go, every inner run becomes one blank. In the text of an element named
    // in linesKept (not in its children's), an inner run that holds line
    // breaks becomes those line breaks instead, without the blanks around
    // them, so that a text of many lines (an armoured key) survives. Every
    // other element reads exactly as without the list, and the row of every
    // element after a kept one stays that of the file.
    void parse(const std::string& text, const std::vector<std::string>& linesKept = {});

    // The root element; an empty name accepts any.
    TiXmlElement* root(const std::string& name = std::string());

private:
    parse_err tinyxml_failure() const;
};

// A non-owning reference to one element; empty when node is null, with the
// reason in error for the lookups that can fail quietly.
struct element {
    element(TiXmlElement* n = nullptr) : node(n) {}  // NOLINT: implicit by design
    explicit operator bool() const { return node != nullptr; }
    bool empty() const { return node == nullptr; }

    TiXmlElement* node;
    std::string error;
};

std::string elementName(const element& e);
// The attribute's value, or "" when it is absent.
std::string optionalAttribute(const element& e, const std::string& name);
// The attribute's value (possibly ""); throws err(1) when absent.
std::string requiredAttribute(const element& e, const std::string& name);
// A required attribute that must read "true" or "yes" (true), "false" or
// "no" (false); any other value throws err(1) naming the attribute, the
// element and its row and column.
bool booleanAttribute(const element& e, const std::string& name);
// The first child of that name; throws notfound when there is none.
element requiredChild(const element& e, const std::string& name);
// Moves e to its first child of that name, or makes it empty with a reason.
// Never throws; an empty e stays as it is.
element& findChild(element& e, const std::string& name);
// As findChild, but the child must carry attribute attr with exactly value.
element& childWithAttribute(element& e, const std::string& name, const std::string& attr,
                            const std::string& value);
// The text of the element's single text child (CDATA counts as text). With
// optional set, an element without text gives ""; two text children are an
// error either way.
std::string elementText(const element& e, bool optional = false);

// Forward iterator over the child elements named name (all children when
// name is empty), in document order.
class child_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = element;
    using difference_type = std::ptrdiff_t;
    using pointer = const element*;
    using reference = element;

    child_iterator() : node(nullptr) {}  // the end
    child_iterator(const element& parent, const std::string& childName = std::string());

    element operator*() const { return element(node); }
    child_iterator& operator++();
    child_iterator operator++(int) {
        child_iterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const child_iterator& o) const { return node == o.node; }
    bool operator!=(const child_iterator& o) const { return node != o.node; }

    std::string name;
    TiXmlElement* node;
};

}  // namespace tinybind
