// The readers of the web requests' bodies (see BackendProtocol.h). They are
// pure readers except where said: the customer-feedback switch of a product
// selection takes effect while its body is read, and the preferences and
// examination readers write into the answer.
//
// Which failures are which matters to the pages: XML-reading errors
// (tinybind::err, a missing child or attribute, a malformed boolean) are
// answered with class "user"; the internal errors here with class
// "internal".
#include "installer/web/BackendProtocol.h"

#include <sstream>

#include "common/base/Log.h"
#include "common/base/StringUtils.h"
#include "common/base/error.h"
#include "installer/options/Options.h"

using tinybind::booleanAttribute;
using tinybind::child_iterator;
using tinybind::element;
using tinybind::optionalAttribute;
using tinybind::requiredChild;

namespace {

// Collects a text and, when it ends, appends it to the element as a child
// `error`: a rejected part of a form carries its reason back.
class ErrorElementStream {
public:
    explicit ErrorElementStream(TiXmlElement* target) : target_(target) {}
    ~ErrorElementStream() {
        TiXmlElement e("error");
        e.InsertEndChild(TiXmlText(text_.str()));
        target_->InsertEndChild(e);
    }
    ErrorElementStream(const ErrorElementStream&) = delete;
    ErrorElementStream& operator=(const ErrorElementStream&) = delete;

    template <class T>
    ErrorElementStream& operator<<(const T& v) {
        text_ << v;
        return *this;
    }

private:
    TiXmlElement* target_;
    std::ostringstream text_;
};

// The child, or an empty element (with the reason) when there is none.
element lookup(const element& parent, const std::string& name) {
    element e = parent;
    return tinybind::findChild(e, name);
}

void clearPasswords(TiXmlElement& e) {
    if (e.Attribute("password")) e.SetAttribute("password", "");
    for (TiXmlElement* c = e.FirstChildElement(); c; c = c->NextSiblingElement()) clearPasswords(*c);
}

}  // namespace

std::vector<ProductSelection> BackendProtocol::parseProductSelection(
    const element& request, const std::function<void(bool)>& setFeedback) {
    const element products = requiredChild(request, "products");
    if (products.node->Attribute("customer_feedback_enabled"))
        setFeedback(booleanAttribute(products, "customer_feedback_enabled"));
    std::vector<ProductSelection> out;
    for (child_iterator it(products, "product"), end; it != end; ++it) {
        const element p = *it;
        ProductSelection s;
        s.productId = optionalAttribute(p, "id");
        s.releaseId = optionalAttribute(p, "release_id");
        s.installationType = optionalAttribute(p, "installation_type");
        s.customize = p.node->Attribute("customize") ? booleanAttribute(p, "customize") : false;
        out.push_back(s);
    }
    return out;
}

std::vector<ComponentSelection> BackendProtocol::parseComponentSelection(const element& request) {
    const element products = requiredChild(request, "products");
    std::vector<ComponentSelection> out;
    for (child_iterator it(products, "product"), end; it != end; ++it) {
        ComponentSelection s;
        s.productId = optionalAttribute(*it, "id");
        const element components = requiredChild(*it, "components");
        for (child_iterator c(components, "component"); c != end; ++c) {
            const std::string name = optionalAttribute(*c, "id");
            const std::string state = optionalAttribute(*c, "state");
            if (state == "install")
                s.install.push_back(name);
            else if (state == "remove")
                s.remove.push_back(name);
            else
                Log(3) << "DEBUG: BackendProtocol::parseComponentSelection : ignored state (" << state
                       << ") of component " << name;
        }
        out.push_back(s);
    }
    return out;
}

bool BackendProtocol::parseReinstallOldPatch(const element& request, bool& confirm) {
    element e;
    try {
        e = requiredChild(request, "reinstall_old_patch");
    } catch (const tinybind::notfound&) {
        return false;
    }
    confirm = to_bool(optionalAttribute(e, "confirm"));
    return true;
}

std::string BackendProtocol::parseSetLocale(const element& request) {
    const element locale = lookup(request, "locale");
    if (!locale) throw error::internalError() << "Invalid 'set_locale' request: " << locale.error;
    return optionalAttribute(locale, "name");
}

bool BackendProtocol::parsePreferences(PreferencesValues& values, const element& preferences) {
    int errors = 0;
    const element source = lookup(preferences, "source");
    if (source) {
        try {
            const std::string type = optionalAttribute(source, "type");
            if (type == "orvik") {
                values.source = Options::defaultSource();
            } else if (type == "mirror") {
                values.source = optionalAttribute(requiredChild(source, "mirror"), "src");
            } else if (type == "local") {
                values.source = optionalAttribute(requiredChild(source, "source"), "path");
            } else {
                ErrorElementStream err(source.node);
                if (type.empty())
                    err << "Attribute 'type' is empty";
                else
                    err << "Invalid source type: " << type;
                ++errors;
            }
            values.target = optionalAttribute(requiredChild(source, "target"), "path");
        } catch (const tinybind::err& e) {
            ErrorElementStream(source.node) << "XML error: " << e.message;
            ++errors;
        }
    }
    const element proxy = lookup(preferences, "proxy");
    if (proxy) {
        try {
            if (optionalAttribute(proxy, "use") == "true") {
                values.proxyHost = optionalAttribute(proxy, "host");
                // Not a number: a failure of the whole request, not a
                // rejected value.
                values.proxyPort = static_cast<int>(to_number(optionalAttribute(proxy, "port")));
                const element auth = lookup(proxy, "auth");
                if (auth && optionalAttribute(auth, "use") == "true") {
                    values.proxyUser = optionalAttribute(auth, "user");
                    values.proxyPassword = optionalAttribute(auth, "password");
                }
            }
        } catch (const tinybind::err& e) {
            ErrorElementStream(proxy.node) << "XML error: " << e.message;
            ++errors;
        }
    }
    if (errors == 0) return true;
    setStatus("bad_values");
    // The form goes back with its reasons, but not with the password it
    // carried.
    TiXmlElement* copy = append(*preferences.node);
    clearPasswords(*copy);
    return false;
}

BackendProtocol::settings_values_t BackendProtocol::parseComponentParams(const element& request) {
    const element products = lookup(request, "products");
    if (!products) throw CD_INTERNAL_ERROR();
    settings_values_t out;
    for (child_iterator it(products, "product"), end; it != end; ++it) {
        const std::string product = optionalAttribute(*it, "id");
        const element settings = lookup(*it, "settings");
        if (!settings) throw CD_INTERNAL_ERROR();
        std::map<std::string, std::string>& values = out[product];
        for (child_iterator s(settings, "setting"); s != end; ++s)
            values[optionalAttribute(*s, "id")] = optionalAttribute(*s, "value");
    }
    return out;
}

bool BackendProtocol::parseSetPreExamine(const element& request, const ComponentsExamine& examine) {
    const element e = lookup(request, "examine");
    if (!e) throw CD_INTERNAL_ERROR();
    if (booleanAttribute(e, "ignore")) return true;
    sendExamineResult(examine);
    setStatus("warning");
    return false;
}

long BackendProtocol::parseLogRequest(const element& request) {
    const std::string size = optionalAttribute(requiredChild(request, "command"), "size");
    if (size.empty()) throw CD_INTERNAL_ERROR();
    const long n = to_number(size);
    // A tail of no bytes, or of a negative count, is no request the pages
    // make.
    if (n < 1)
        throw error::refusedRequest() << "Invalid 'get_log' request: size must be at least 1, not " << size;
    return n;
}

ProductIconRequest BackendProtocol::parseProductIconRequest(const element& request) {
    const element command = requiredChild(request, "command");
    ProductIconRequest r;
    r.productId = optionalAttribute(command, "prod_id");
    r.enabled = booleanAttribute(command, "enabled");
    return r;
}
