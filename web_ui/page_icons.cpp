// The product icon handlers. They pass no request gate, as the static
// files do, but ask the backend only for a logged-in browser: anyone else
// gets the built-in icon without a backend request. An icon the backend
// delivered is kept per product and form, so a page listing N products
// costs the single-threaded server N backend exchanges once, not on every
// view.
#include "web_ui/page_icons.h"

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "httpd/httpd.h"
#include "web_ui/backend.h"
#include "web_ui/replies.h"
#include "web_ui/sessions.h"
#include "web_ui/static_files.h"
#include "web_ui/web_data.h"

namespace {


// At most this many icons are kept; a catalog has a handful of products,
// so the bound only stops a stream of made-up ids from growing the process.
constexpr size_t maxCachedIcons = 64;
std::map<std::pair<std::string, bool>, std::string> iconCache;

void sendDefaultProductIcon(handler_arg* arg, bool enabled) {
    const WebStaticFile* file = findStaticFile(enabled ? "/images/icon_default_product.png"
                                                       : "/images/icon_default_product_disabled.png");
    if (file == nullptr) throw CD_INTERNAL_ERROR();
    replyPng(arg, file->data, file->size);
}

std::string iconRequest(const std::string& productId, bool enabled) {
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement* request = new TiXmlElement("request");
    TiXmlElement* command = new TiXmlElement("command");
    command->SetAttribute("value", "get_product_icon");
    command->SetAttribute("prod_id", productId);
    command->SetAttribute("enabled", enabled ? "true" : "false");
    request->LinkEndChild(command);
    doc.LinkEndChild(request);
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    doc.Accept(&printer);
    return printer.Str();
}

void handleProductIcon(handler_arg* arg, bool enabled) {
    if (replyContinue(arg) || (arg->flags & ARG_CONNECTION_ERROR)) return;
    // A post is answered as a get, once its body is in.
    if (arg->flags & ARG_MORE_POST_DATA) return;
    const char* query = httpd_get_env(arg, "QUERY_STRING");
    char id[1024] = "";
    if (query != nullptr && httpd_get_var("prod_id", query, static_cast<int>(std::strlen(query)), id, sizeof id) < 0)
        id[0] = '\0';
    if (id[0] == '\0' || !isLoggedIn(httpd_get_header(arg, "Cookie"))) {
        sendDefaultProductIcon(arg, enabled);
        return;
    }
    const auto key = std::make_pair(std::string(id), enabled);
    auto cached = iconCache.find(key);
    if (cached != iconCache.end()) {
        replyPng(arg, reinterpret_cast<const unsigned char*>(cached->second.data()), cached->second.size());
        return;
    }
    TiXmlDocument doc;
    std::string status;
    std::vector<std::string> warnings;
    const TiXmlElement* data = nullptr;
    try {
        data = processPage(arg, doc, iconRequest(id, enabled), status, warnings);
    } catch (const error& e) {
        Log(3) << "handleProductIcon: " << e.message();
        sendDefaultProductIcon(arg, enabled);
        return;
    }
    if (status == "redirect" || status == "bad_page") return;
    const char* text = data != nullptr ? data->GetText() : nullptr;
    std::string bytes = status == "ok" && text != nullptr ? base64Decode(text) : std::string();
    if (bytes.empty()) {
        sendDefaultProductIcon(arg, enabled);
        return;
    }
    if (iconCache.size() >= maxCachedIcons) iconCache.erase(iconCache.begin());
    auto stored = iconCache.emplace(key, std::move(bytes)).first;
    replyPng(arg, reinterpret_cast<const unsigned char*>(stored->second.data()), stored->second.size());
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64Decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned int group = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        int v = base64Value(c);
        if (v < 0) continue;
        group = (group << 6) | static_cast<unsigned int>(v);
        if (++count == 4) {
            out.push_back(static_cast<char>((group >> 16) & 0xff));
            out.push_back(static_cast<char>((group >> 8) & 0xff));
            out.push_back(static_cast<char>(group & 0xff));
            group = 0;
            count = 0;
        }
    }
    if (count == 3) {
        out.push_back(static_cast<char>((group >> 10) & 0xff));
        out.push_back(static_cast<char>((group >> 2) & 0xff));
    } else if (count == 2) {
        out.push_back(static_cast<char>((group >> 4) & 0xff));
    }
    return out;
}

void handleEnabledProductIcon(handler_arg* arg) {
    handleProductIcon(arg, true);
}

void handleDisabledProductIcon(handler_arg* arg) {
    handleProductIcon(arg, false);
}

void clearProductIconCache() {
    iconCache.clear();
}
