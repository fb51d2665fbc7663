#include "common/system/tinybind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tinybind {

namespace {

// This layer stands alone (the fuzz targets build it without the rest of the
// foundation), hence its own small text and file checks instead of
// StringUtils and fileops.

const char* const kNoElement = "no element pointer";

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// A name given as an http or ftp address is never a local file.
bool local_exists(const std::string& path) {
    if (starts_with(path, "http://") || starts_with(path, "ftp://"))
        return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string position(const TiXmlElement* e) {
    return "(row:" + std::to_string(e->Row()) + " col:" + std::to_string(e->Column()) + ")";
}

void need(const element& e) {
    if (!e.node)
        throw err(0, kNoElement);
}

// Upper bounds of the element nesting and of the attributes per element that
// TinyXML would build from text: comments and CDATA are skipped as TinyXML
// skips them, quoted attribute values too; everything else that could open an
// element counts, and every '=' in a start tag counts as an attribute, so the
// bounds are never below the real figures. within() returns the failure at
// the first start tag that passes a limit.
class ShapeScan {
public:
    ShapeScan(const char* p, const char* end) : p_(p), end_(end) {}

    // Empty when the text stays within both limits; otherwise the reason, with
    // the position of the start tag in row and col.
    std::string within(int& row, int& col) {
        int depth = 0;
        while (p_ < end_) {
            if (*p_ != '<') {
                step();
                continue;
            }
            if (match("<!--")) {
                skipPast("-->");
            } else if (match("<![CDATA[")) {
                skipPast("]]>");
            } else if (match("</")) {
                if (depth > 0)
                    --depth;
                skipPast(">");
            } else if (match("<!") || match("<?")) {
                skipPast(">");
            } else {
                row = row_;
                col = col_;
                int attributes = 0;
                bool open = startTag(attributes);
                if (attributes > max_attributes)
                    return "Element has more than " + std::to_string(max_attributes) + " attributes";
                if (open && ++depth > max_depth)
                    return "Elements are nested deeper than " + std::to_string(max_depth) + " levels";
            }
        }
        return std::string();
    }

private:
    void step() {
        if (*p_ == '\n' || (*p_ == '\r' && (p_ + 1 == end_ || p_[1] != '\n'))) {
            ++row_;
            col_ = 1;
        } else {
            ++col_;
        }
        ++p_;
    }
    bool match(const char* s) const {
        size_t n = std::strlen(s);
        return size_t(end_ - p_) >= n && std::memcmp(p_, s, n) == 0;
    }
    void skipPast(const char* s) {
        size_t n = std::strlen(s);
        while (p_ < end_ && !match(s))
            step();
        for (size_t i = 0; i < n && p_ < end_; ++i)
            step();
    }
    // At '<' of a start tag: moves past its '>' and tells whether the element
    // stays open (not closed by "/>"). A quote right after '=' opens a value
    // that runs to the same quote.
    bool startTag(int& attributes) {
        step();
        bool afterEquals = false;
        char prev = 0;
        while (p_ < end_) {
            char c = *p_;
            if (c == '>') {
                step();
                return prev != '/';
            }
            if ((c == '"' || c == '\'') && afterEquals) {
                step();
                while (p_ < end_ && *p_ != c)
                    step();
                if (p_ < end_)
                    step();
                afterEquals = false;
                prev = c;
                continue;
            }
            if (c == '=') {
                afterEquals = true;
                ++attributes;
            }
            else if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                afterEquals = false;
            prev = c;
            step();
        }
        return true;
    }

    const char* p_;
    const char* end_;
    int row_ = 1;
    int col_ = 1;
};

// Zeros after the text: the parser's longest step past a zero is a few bytes.
const size_t kParsePadding = 16;

struct FdCloser {
    void operator()(int* fd) const {
        ::close(*fd);
        delete fd;
    }
};

}  // namespace

Document::Document(const std::string& path) {
    if (!local_exists(path))
        throw err(-1, "File " + path + " not exists");
    if (is_directory(path))
        throw err(-1, path + " is directory, xml file expected.");

    // Opened without blocking and judged by the descriptor itself: a FIFO
    // would block the open and a device such as /dev/zero never end, and
    // whatever was checked is what gets read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Let TinyXML report the failure to open in its own words.
        if (!LoadFile(path, TIXML_DEFAULT_ENCODING))
            throw tinyxml_failure();
        return;
    }
    std::unique_ptr<int, FdCloser> holder(new int(fd));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw err(-1, path + " is not a regular file, xml file expected.");
    if (st.st_size > max_file_size)
        throw err(-1, path + " is larger than " + std::to_string(max_file_size) + " bytes.");
    // What the size said, even if the file grows meanwhile.
    std::string text(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    text.resize(got);
    SetValue(path);
    parse(text);
}

void Document::parse(const std::string& text) {
    int row = 1, col = 1;
    std::string refused = ShapeScan(text.data(), text.data() + text.size()).within(row, col);
    if (!refused.empty())
        throw parse_err(TIXML_ERROR_PARSING_ELEMENT, refused, row, col);

    // TinyXML's parser can step over the terminating zero after a cut
    // multi-byte character and read on past its buffer. Parse from a copy of
    // our own that ends in a run of zeros; the line ends are folded to '\n'
    // as its file loader does.
    std::string data;
    data.reserve(text.size() + kParsePadding);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            data += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            data += text[i];
        }
    }
    // A zero inside the text ends it for the parser, as it did for the loader.
    data.append(kParsePadding, '\0');
    Parse(data.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (Error())
        throw tinyxml_failure();
}

// TinyXML leaves the position unset for failures that have none (an empty
// file): those still count from 1.
parse_err Document::tinyxml_failure() const {
    return parse_err(ErrorId(), ErrorDesc(), std::max(1, ErrorRow()), std::max(1, ErrorCol()));
}

TiXmlElement* Document::root(const std::string& name) {
    TiXmlElement* r = FirstChildElement();
    if (!r)
        throw err(ErrorId(), ErrorDesc());
    if (name.empty() || r->ValueStr() == name)
        return r;
    throw err(1, "Root element name not match");
}

std::string elementName(const element& e) {
    need(e);
    return e.node->ValueStr();
}

std::string optionalAttribute(const element& e, const std::string& name) {
    need(e);
    const char* v = e.node->Attribute(name.c_str());
    return v ? std::string(v) : std::string();
}

std::string requiredAttribute(const element& e, const std::string& name) {
    need(e);
    const char* v = e.node->Attribute(name.c_str());
    if (!v)
        throw err(1, "There is no attribute '" + name + "' in element " + e.node->ValueStr() + " " +
                         position(e.node));
    return v;
}

element requiredChild(const element& e, const std::string& name) {
    need(e);
    TiXmlElement* c = e.node->FirstChildElement(name.c_str());
    if (!c)
        throw notfound("There is no child element '" + name + "' in tag '" + e.node->ValueStr() +
                       "'");
    return element(c);
}

element& findChild(element& e, const std::string& name) {
    return childWithAttribute(e, name, std::string(), std::string());
}

element& childWithAttribute(element& e, const std::string& name, const std::string& attr,
                            const std::string& value) {
    if (!e.node)
        return e;
    if (name.empty()) {
        e.node = nullptr;
        e.error = "not specified child element name";
        return e;
    }
    for (TiXmlElement* c = e.node->FirstChildElement(name.c_str()); c;
         c = c->NextSiblingElement(name.c_str())) {
        const char* v = attr.empty() ? nullptr : c->Attribute(attr.c_str());
        if (attr.empty() || (v && value == v)) {
            e.node = c;
            e.error.clear();
            return e;
        }
    }
    std::string why = "not found child element " + name + " in element " + e.node->ValueStr();
    if (!attr.empty())
        why += " with attribute " + attr + "=\"" + value + "\"";
    e.node = nullptr;
    e.error = why;
    return e;
}

std::string elementText(const element& e, bool optional) {
    need(e);
    const TiXmlText* found = nullptr;
    for (const TiXmlNode* c = e.node->FirstChild(); c; c = c->NextSibling()) {
        const TiXmlText* t = c->ToText();
        if (!t)
            continue;
        if (found)
            throw err(1, "There is not only text node in element '" + e.node->ValueStr() + "' " +
                             position(e.node));
        found = t;
    }
    if (found)
        return found->ValueStr();
    if (optional)
        return std::string();
    throw err(1, "Text node not found in element '" + e.node->ValueStr() + "' " + position(e.node));
}

child_iterator::child_iterator(const element& parent, const std::string& childName)
    : name(childName), node(nullptr) {
    need(parent);
    node = name.empty() ? parent.node->FirstChildElement()
                        : parent.node->FirstChildElement(name.c_str());
}

child_iterator& child_iterator::operator++() {
    if (node)
        node = name.empty() ? node->NextSiblingElement() : node->NextSiblingElement(name.c_str());
    return *this;
}

}  // namespace tinybind
