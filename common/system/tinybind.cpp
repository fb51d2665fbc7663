#include "common/system/tinybind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

bool xml_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// One text run of an element whose line breaks are kept: every inner run of
// white space that holds line breaks becomes as many "&#10;", which
// TinyXML's folding keeps; the rest is left for TinyXML to fold. Returns the
// number of line breaks taken out.
size_t keep_line_breaks(const std::string& in, size_t from, size_t to, std::string& out) {
    size_t first = from;
    while (first < to && xml_space(in[first])) ++first;
    size_t last = to;
    while (last > first && xml_space(in[last - 1])) --last;
    out.append(in, from, first - from);
    size_t taken = 0;
    for (size_t k = first; k < last;) {
        if (!xml_space(in[k])) {
            out += in[k++];
            continue;
        }
        size_t end = k, breaks = 0;
        for (; end < last && xml_space(in[end]); ++end)
            if (in[end] == '\n') ++breaks;
        if (breaks == 0) {
            out.append(in, k, end - k);
        } else {
            for (size_t b = 0; b < breaks; ++b) out += "&#10;";
            taken += breaks;
        }
        k = end;
    }
    out.append(in, last, to - last);
    return taken;
}

// The document with the text of the named elements prepared for
// keep_line_breaks. Markup is walked as ShapeScan walks it. The line breaks
// taken out of an element's text go back right after its end tag, where
// TinyXML skips white space, so the rows of everything after it stay true.
std::string with_line_breaks_kept(const std::string& in, const std::vector<std::string>& names) {
    std::string out;
    out.reserve(in.size() + in.size() / 4);
    std::vector<bool> kept;  // per open element: whether its text is one of them
    size_t taken = 0;
    size_t i = 0;
    const size_t n = in.size();
    auto at = [&](const char* s) { return in.compare(i, std::strlen(s), s) == 0; };
    auto copyPast = [&](const char* s) {
        size_t end = in.find(s, i);
        end = end == std::string::npos ? n : end + std::strlen(s);
        out.append(in, i, end - i);
        i = end;
    };
    while (i < n) {
        if (in[i] != '<') {
            size_t end = in.find('<', i);
            if (end == std::string::npos) end = n;
            if (!kept.empty() && kept.back())
                taken += keep_line_breaks(in, i, end, out);
            else
                out.append(in, i, end - i);
            i = end;
        } else if (at("<!--")) {
            copyPast("-->");
        } else if (at("<![CDATA[")) {
            copyPast("]]>");
        } else if (at("</")) {
            copyPast(">");
            if (kept.empty()) continue;
            if (kept.back()) {
                out.append(taken, '\n');
                taken = 0;
            }
            kept.pop_back();
        } else if (at("<!") || at("<?")) {
            copyPast(">");
        } else {
            size_t end = i + 1;
            while (end < n && !xml_space(in[end]) && in[end] != '/' && in[end] != '>') ++end;
            const std::string name = in.substr(i + 1, end - i - 1);
            // To the tag's '>', past quoted values (a quote right after
            // '=' opens one, as in ShapeScan).
            bool afterEquals = false;
            char prev = 0;
            for (; end < n && in[end] != '>'; ++end) {
                const char c = in[end];
                if ((c == '"' || c == '\'') && afterEquals) {
                    size_t close = in.find(c, end + 1);
                    end = close == std::string::npos ? n - 1 : close;
                    afterEquals = false;
                } else if (c == '=') {
                    afterEquals = true;
                } else if (!xml_space(c)) {
                    afterEquals = false;
                }
                prev = in[end];
            }
            end = std::min(end + 1, n);
            out.append(in, i, end - i);
            i = end;
            if (prev != '/') kept.push_back(std::find(names.begin(), names.end(), name) != names.end());
        }
    }
    out.append(taken, '\n');
    return out;
}

// Zeros after the text: the parser's longest step past a zero is a few bytes.
const size_t kParsePadding = 16;

struct FdCloser {
    void operator()(int* fd) const {
        ::close(*fd);
        delete fd;
    }
};

}  // namespace

Document::Document(const std::string& path) : Document(path, std::vector<std::string>()) {}

Document::Document(const std::string& path, const std::vector<std::string>& linesKept) {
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
    parse(text, linesKept);
}

void Document::parse(const std::string& text, const std::vector<std::string>& linesKept) {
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
    if (!linesKept.empty()) data = with_line_breaks_kept(data, linesKept);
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

bool booleanAttribute(const element& e, const std::string& name) {
    const std::string v = requiredAttribute(e, name);
    if (v == "true" || v == "yes")
        return true;
    if (v == "false" || v == "no")
        return false;
    throw err(1, "There is incorrect boolean attribute '" + name + "' in element " + e.node->ValueStr() + " " +
                     position(e.node) + ". Must be 'true' or 'false'.");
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
