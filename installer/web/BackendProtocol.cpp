// The answer document of the web backend and its plain answers: status,
// errors, pages, log text, Base64 data, preferences, the examination,
// best-with notes, progress, and the completion with pending warnings. The
// request readers are in BackendProtocolParsers.cpp, the tree answers in
// BackendProtocolTrees.cpp.
#include "installer/web/BackendProtocol.h"

#include <algorithm>
#include <utility>

#include "common/base/Log.h"
#include "common/base/error.h"
#include "installer/catalog/BuildManager.h"
#include "installer/catalog/Product.h"
#include "installer/catalog/Release.h"
#include "installer/components/ComponentsExamine.h"
#include "installer/options/Options.h"

namespace {

// TinyXML's InsertEndChild stores a deep copy, so the stack-built child may go out of scope here.
// For the same reason the text has to be in the child before the child goes into the parent.
void textChild(TiXmlElement& parent, const char* name, const std::string& text) {
    TiXmlElement child(name);
    child.InsertEndChild(TiXmlText(text));
    parent.InsertEndChild(child);
}

const char* boolText(bool v) {
    return v ? "true" : "false";
}

// The word of a release's progress status; null for a value that is none
// of the five.
const char* progressWord(int status) {
    // The null for an unknown value lets sendProgress leave the attribute out and log the number
    // instead of passing a made-up word to the page.
    switch (status) {
        case ProductsProgress::STATUS_WAITING: return "waiting";
        case ProductsProgress::STATUS_STARTED: return "started";
        case ProductsProgress::STATUS_IN_PROGRESS: return "in_progress";
        case ProductsProgress::STATUS_COMPLETED: return "completed";
        case ProductsProgress::STATUS_FAILED: return "failed";
        default: return nullptr;
    }
}

// Builds the element detached from the answer. The caller adds its progress child first and then
// inserts the whole as a copy. A release without a product raises an internal error before
// anything is built.
TiXmlElement progressProduct(const Release& release) {
    if (!release.prod()) throw CD_INTERNAL_ERROR();
    TiXmlElement product("product");
    product.SetAttribute("id", release.prod()->id);
    product.SetAttribute("name", release.prod()->name);
    product.SetAttribute("action", release.getActionName());
    product.SetAttribute("version", release.version.toString());
    product.SetAttribute("codename", release.codename);
    return product;
}

}  // namespace

// Packs three bytes at a time into 24 bits and writes them as four characters of six bits. A last
// line shorter than 76 characters gets no line break: 57 bytes give 76 characters and CR LF, 58
// bytes add four more characters with nothing after them. Empty input gives an empty text.
std::string base64Lines(const std::vector<unsigned char>& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // A full line takes 57 bytes and fills 78 characters with its break. The division drops a
    // partial line of up to 56 bytes, which needs at most 78 characters, so the extra 80 cover it
    // and the string need not grow.
    out.reserve(bytes.size() / 57 * 78 + 80);
    std::size_t line = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // Bytes missing from the last group count as zero bits. The single byte 0x4D gives v =
        // 0x4D0000, whose first two indexes are 19 and 16, so the output is "TQ" followed by two
        // padding signs.
        const unsigned v = (unsigned(bytes[i]) << 16) | (n > 1 ? unsigned(bytes[i + 1]) << 8 : 0u) |
                           (n > 2 ? unsigned(bytes[i + 2]) : 0u);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += n > 1 ? alphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? alphabet[v & 63] : '=';
        line += 4;
        // A break after the group that takes the line past 75 characters:
        // full lines hold 76.
        if (line > 75) {
            out += "\r\n";
            line = 0;
        }
    }
    return out;
}

BackendProtocol::BackendProtocol() = default;
BackendProtocol::~BackendProtocol() = default;

// The new document is completed before it replaces the old one, so an exception on the way leaves
// the previous answer in place. Element pointers taken from the previous answer dangle after the
// move.
void BackendProtocol::reset() {
    std::unique_ptr<TiXmlDocument> doc(new TiXmlDocument);
    doc->InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement root("cadrelle");
    root.SetAttribute("status", "ok");
    doc->InsertEndChild(root);
    answer_ = std::move(doc);
}

// Every writer reaches the answer through here, directly or by append, appendNew or setStatus,
// which is what makes writing before the first reset an internal error. The result points into the
// document and is good until the next reset.
tinybind::element BackendProtocol::rootElement() {
    TiXmlElement* root = answer_ ? answer_->RootElement() : nullptr;
    if (!root) throw CD_INTERNAL_ERROR();
    return tinybind::element(root);
}

// Warnings are added at this late point because the status and the first child, which decide
// whether the answer can carry them, are settled by then. A second call does not repeat them,
// since the flush empties the list.
TiXmlDocument* BackendProtocol::getAnswer() {
    if (!answer_) throw CD_INTERNAL_ERROR();
    flushWarnings();
    return answer_.get();
}

// The answer receives a copy, so later changes to the passed element do not show in it; further
// edits must go through the returned pointer.
TiXmlElement* BackendProtocol::append(TiXmlElement& element) {
    TiXmlNode* added = rootElement().node->InsertEndChild(element);
    if (!added) throw CD_INTERNAL_ERROR();
    return added->ToElement();
}

// LinkEndChild takes ownership of the new element without copying it. The root is fetched first,
// so the internal error for a missing answer comes before the allocation.
TiXmlElement* BackendProtocol::appendNew(const char* name) {
    TiXmlElement* root = rootElement().node;
    return root->LinkEndChild(new TiXmlElement(name))->ToElement();
}

void BackendProtocol::setStatus(const char* status) {
    rootElement().node->SetAttribute("status", status);
}

// Moves all waiting warnings into the answer or none of them. An answer with status "error" or
// "bad_page", for example, leaves the list untouched for a later exchange.
void BackendProtocol::flushWarnings() {
    if (pending_.empty()) return;
    TiXmlElement* root = rootElement().node;
    const char* status = root->Attribute("status");
    const std::string s = status ? status : "";
    if (s != "ok" && s != "warning") return;
    // Answers without content, and those that carry a page id, icon data or
    // a log tail, keep the warnings waiting for a later one.
    const TiXmlElement* first = root->FirstChildElement();
    if (!first) return;
    // The first child alone decides: an answer that starts with "products" takes the warnings even
    // when other elements follow it.
    const std::string name = first->ValueStr();
    if (name == "page" || name == "data" || name == "log") return;
    for (const std::string& text : pending_) textChild(*root, "warning", text);
    // Clearing comes after the copying, so each warning goes out in one answer.
    pending_.clear();
    root->SetAttribute("status", "warning");
}

// The returned element points into doc, so the caller must keep doc alive while reading the
// request.
tinybind::element BackendProtocol::parseRequest(const std::string& text, tinybind::Document& doc) {
    try {
        doc.parse(text);
    } catch (const tinybind::parse_err&) {
        // A parse error is passed on if some element was already read, as with a request cut off
        // in the middle. Without any element it is swallowed, and the missing root is reported
        // below instead.
        if (doc.FirstChildElement()) throw;
    }
    TiXmlElement* root = doc.FirstChildElement();
    if (!root) throw error::internalError() << "no XML root node in request package";
    if (root->ValueStr() != "request")
        throw error::internalError() << "XML root node in request must have named 'request'.";
    return tinybind::element(root);
}

std::string BackendProtocol::commandName(const tinybind::element& request) {
    return tinybind::optionalAttribute(tinybind::requiredChild(request, "command"), "value");
}

void BackendProtocol::sendWarning(const std::string& text) {
    // Called just for its check: it raises the internal error when there is no answer, before the
    // warning is queued.
    rootElement();
    addWarning(text);
}

// Writes attributes on the root and leaves children already added in place. A second error
// overwrites the first, and the "error" status makes flushWarnings hold the pending warnings back.
void BackendProtocol::sendError(const std::string& message, const std::string& className) {
    Log(3) << "BackendProtocol::sendError: " << message;
    TiXmlElement* root = rootElement().node;
    root->SetAttribute("status", "error");
    root->SetAttribute("error_message", message);
    root->SetAttribute("error_class", className);
}

void BackendProtocol::sendError(const error& e) {
    std::string message = e.message();
    // Removes a single line end: "a\n" becomes "a", while a message ending in two keeps one.
    if (!message.empty() && message.back() == '\n') message.pop_back();
    sendError(message, e.className());
}

void BackendProtocol::sendBadPage(const std::string& pageId) {
    setStatus("bad_page");
    sendCurrentPage(pageId);
}

void BackendProtocol::sendStartSelfUpgrade() {
    setStatus("start_self_upgrade");
}

void BackendProtocol::sendPrepareSelfUpgrade() {
    setStatus("prepare_self_upgrade");
}

void BackendProtocol::sendCurrentPage(const std::string& pageId) {
    TiXmlElement page("page");
    page.SetAttribute("id", pageId);
    append(page);
}

void BackendProtocol::sendLog(const std::string& text) {
    // Built in place: a log tail can be a megabyte.
    appendNew("log")->LinkEndChild(new TiXmlText(text));
}

void BackendProtocol::sendBase64Data(const std::vector<unsigned char>& bytes) {
    // Checked before appendNew, so a failed call leaves no empty "data" element in the answer.
    if (bytes.empty()) throw CD_INTERNAL_ERROR();
    TiXmlElement* data = appendNew("data");
    data->SetAttribute("encoding", "base64");
    data->LinkEndChild(new TiXmlText(base64Lines(bytes)));
}

void BackendProtocol::sendPreferences(const std::string& source, bool locked, const std::string& target,
                                      const Downloader::Proxy& proxy) {
    TiXmlElement prefs("preferences");
    TiXmlElement src("source");
    // The comparison with the default source goes first, then a leading slash means a local
    // directory, and whatever is left counts as a mirror. So "/srv/updates" is sent as type
    // "local" with a "source" child holding the path, while the default source gets no such child.
    const bool orvik = source == Options::defaultSource();
    const bool local = !source.empty() && source[0] == '/';
    src.SetAttribute("type", orvik ? "orvik" : local ? "local" : "mirror");
    if (locked) src.SetAttribute("locked", "true");
    if (!orvik) {
        TiXmlElement where(local ? "source" : "mirror");
        where.SetAttribute(local ? "path" : "src", source);
        src.InsertEndChild(where);
    }
    TiXmlElement tgt("target");
    tgt.SetAttribute("path", target);
    src.InsertEndChild(tgt);
    prefs.InsertEndChild(src);

    TiXmlElement px("proxy");
    // The host decides whether a proxy is in use; with an empty host, a stored port or user is not
    // sent. Likewise, the password mark goes out only together with a user name.
    if (!proxy.host.empty()) {
        px.SetAttribute("use", "true");
        px.SetAttribute("host", proxy.host);
        px.SetAttribute("port", proxy.port);
        if (!proxy.user.empty()) {
            TiXmlElement auth("auth");
            auth.SetAttribute("use", "true");
            auth.SetAttribute("user", proxy.user);
            // The stored password never leaves the backend: the page
            // learns only that there is one, and posts an empty field to
            // keep it.
            auth.SetAttribute("password", "");
            if (!proxy.password.empty()) auth.SetAttribute("password_set", "true");
            px.InsertEndChild(auth);
        }
    } else {
        px.SetAttribute("use", "false");
    }
    prefs.InsertEndChild(px);
    append(prefs);
}

// Replaces any status set earlier. The "examine" element does not hold back pending warnings, so
// getAnswer may still turn this "ok" into "warning". Without results an empty "warnings" list is
// sent.
void BackendProtocol::sendExamineResult(const ComponentsExamine& examine) {
    setStatus("ok");
    TiXmlElement e("examine");
    TiXmlElement warnings("warnings");
    for (const ExamineResult& r : examine.getPreResults()) {
        TiXmlElement w("warning");
        w.SetAttribute("name", r.name);
        textChild(w, "output", r.output);
        textChild(w, "error", r.error);
        warnings.InsertEndChild(w);
    }
    e.InsertEndChild(warnings);
    append(e);
}

void BackendProtocol::sendBestWithInfo(const best_with_t& notes) {
    setStatus("warning");
    TiXmlElement info("bestwith_info");
    for (const ReleasesCompatibilityChecker::BestWithInfo& note : notes) {
        TiXmlElement product("product");
        product.SetAttribute("id", note.product_id);
        product.SetAttribute("description", note.product_name);
        product.SetAttribute("version", note.version);
        for (const ReleasesCompatibilityChecker::BestWithEntry& entry : note.entries) {
            TiXmlElement best("bestwith");
            best.SetAttribute("id", entry.product_id);
            best.SetAttribute("description", entry.product_name);
            best.SetAttribute("version", entry.best_version);
            best.SetAttribute("instead_of", entry.instead_of);
            // Copies are made from the inside out: each entry must be complete before it enters
            // its product, and the product before it enters the list.
            product.InsertEndChild(best);
        }
        info.InsertEndChild(product);
    }
    append(info);
}

void BackendProtocol::sendProgress(const std::string& console, bool finished, bool succeeded,
                                   const BuildManager& catalog) {
    // Read under the progress registry's lock: the installation thread owns
    // the instance and reports into it meanwhile.
    std::vector<ReleaseProgress> figures;
    // Takes a snapshot of the figures, so the answer is built without touching the live registry.
    // Failing here leaves the answer unchanged.
    if (!ProductsProgress::current_progress(figures)) throw CD_INTERNAL_ERROR();
    sendProgress(console, finished, succeeded, catalog, figures);
}

void BackendProtocol::sendProgress(const std::string& console, bool finished, bool succeeded,
                                   const BuildManager& catalog, const std::vector<ReleaseProgress>& figures) {
    // Once the run has finished, this one word replaces the status of every release listed: a
    // release that had reached "completed" is shown as "failed" when the run as a whole did not
    // succeed.
    const char* finalWord = succeeded ? "completed" : "failed";
    TiXmlElement products("products");
    // The catalog is consulted just in this case; otherwise the figures alone determine which
    // releases are listed and in what order.
    if (figures.empty()) {
        // Nothing registered yet: every selected release waits.
        for (const std::shared_ptr<Release>& r : catalog.releases()) {
            if (!r->selected) continue;
            TiXmlElement product = progressProduct(*r);
            TiXmlElement progress("progress");
            progress.SetAttribute("percentage", 0);
            progress.SetAttribute("status", finished ? finalWord : "waiting");
            product.InsertEndChild(progress);
            products.InsertEndChild(product);
        }
    }
    for (const ReleaseProgress& f : figures) {
        // The list is still a local element here, so raising the error puts no partial "products"
        // into the answer.
        if (!f.release) throw CD_INTERNAL_ERROR();
        TiXmlElement product = progressProduct(*f.release);
        TiXmlElement progress("progress");
        // An unknown status matters only while the run goes on. The release is then sent with its
        // percentage but without a status attribute.
        const char* word = finished ? finalWord : progressWord(f.status);
        if (word)
            progress.SetAttribute("status", word);
        else
            Log(0) << "ERROR: Internal error: product progress state=" << f.status;
        progress.SetAttribute("percentage", f.percent);
        product.InsertEndChild(progress);
        products.InsertEndChild(product);
    }
    append(products);
    TiXmlElement text("console");
    // The console goes in as a text node, so TinyXML escapes its markup on output and HTML in it
    // does not become elements of the answer.
    text.InsertEndChild(TiXmlText(console));
    append(text);
}

void BackendProtocol::sendConfirmReinstallOldPatch(bool needsConfirm) {
    Log(3) << "DEBUG : BackendProtocol::sendConfirmReinstallOldPatch : " << boolText(needsConfirm);
    // The element is sent for both answers, with "true" or "false" spelled out, and the status
    // stays as it was.
    TiXmlElement e("reinstall_old_patch");
    e.SetAttribute("needs_confirm", boolText(needsConfirm));
    append(e);
}
