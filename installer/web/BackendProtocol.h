#pragma once
// The backend's side of the page-to-backend protocol: it owns the answer
// document of the exchange in progress and the warnings that wait for an
// answer able to carry them, writes every kind of answer content, and reads
// the request bodies into plain values for the web backend loop.
//
// One object lives for the whole web mode, used by the loop's thread only
// (no lock). The calling order per exchange: reset() makes a fresh answer
// (root `cadrelle`, status "ok"); the request is read (parseRequest, then
// the parsers); the loop's steps write into the answer through the send...
// operations, the last status written winning; getAnswer() completes the
// answer with the pending warnings and lends it to the transport. Every
// operation that writes into the answer raises an internal error before the
// first reset(). Failures leave what the answer holds already in place.
//
// Secrets never go out in an answer: the proxy password is sent empty with
// password_set="true" when one is stored, a secret setting without its
// value with value_set="true" when it holds one, and a rejected preferences
// form comes back without the password it carried. The page posts an empty
// field to keep the stored value.
//
// Its code: BackendProtocol.cpp (the document and the plain answers),
// BackendProtocolParsers.cpp (the request readers), BackendProtocolTrees.cpp
// (the releases list, the component tree and the implied changes) with its
// senders in ComponentSender.cpp and ParamSender.cpp (settings tree),
// declared in BackendProtocolSenders.h.
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "common/system/tinybind.h"
#include "installer/catalog/ReleasesCompatibilityChecker.h"
#include "installer/download/Downloader.h"
#include "installer/install/ProductsProgress.h"

class BuildManager;
class ComponentManager;
class error;
class ComponentsChangeset;
class ComponentsExamine;
class Opsys;
class ParamManager;
class Release;

// One selected product of "product_selection" and
// "installation_type_selection".
struct ProductSelection {
    std::string productId;
    std::string releaseId;
    std::string installationType;  // empty when not given
    bool customize = false;
};

// The selection lists of one product of "component_selection".
struct ComponentSelection {
    std::string productId;
    std::vector<std::string> install;
    std::vector<std::string> remove;
};

// The values of "set_preferences". The loop fills it with the current
// values first, so that what a request leaves out stays as it is.
struct PreferencesValues {
    std::string source;  // the update source location
    std::string target;  // the download directory
    std::string proxyHost;
    int proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
};

// What "get_product_icon" asks for.
struct ProductIconRequest {
    std::string productId;
    bool enabled = false;
};

class BackendProtocol {
public:
    // product id -> setting id -> value, as "set_component_params" gives them.
    typedef std::map<std::string, std::map<std::string, std::string>> settings_values_t;
    typedef std::vector<ReleasesCompatibilityChecker::BestWithInfo> best_with_t;

    // The tree walkers (BackendProtocolSenders.h).
    class ComponentSender;
    class ParamSender;

    BackendProtocol();
    ~BackendProtocol();
    BackendProtocol(const BackendProtocol&) = delete;
    BackendProtocol& operator=(const BackendProtocol&) = delete;

    // ---- the answer document

    // A new answer: the declaration and the root `cadrelle` with status
    // "ok". The previous answer goes; pending warnings stay.
    void reset();
    // The answer's root element; an internal error before the first reset.
    tinybind::element rootElement();
    // Adds the pending warnings it can carry (flushWarnings) and lends the
    // document; ownership stays here.
    TiXmlDocument* getAnswer();
    // The warnings waiting for an answer, in order.
    const std::list<std::string>& pendingWarnings() const { return pending_; }

    // ---- the request envelope

    // Parses the request text into doc and returns its root `request`.
    // Raises `error` (internal) "no XML root node in request package" for a
    // text without a root element (not XML at all, or empty), and "XML root
    // node in request must have named 'request'." for another root.
    static tinybind::element parseRequest(const std::string& text, tinybind::Document& doc);
    // The command's name: attribute value of the first `command` child (""
    // when absent); a request without `command` raises tinybind::notfound.
    static std::string commandName(const tinybind::element& request);

    // ---- plain answers

    void sendOk() {}
    void addWarning(const std::string& text) { pending_.push_back(text); }
    // The same, after checking that an answer exists.
    void sendWarning(const std::string& text);
    // status "error" with error_message and error_class.
    void sendError(const std::string& message, const std::string& className);
    // The same for a raised error: its full message (without the line end
    // after its last line) and its class name.
    void sendError(const error& e);
    // status "bad_page" and `page` naming the page the front end must show.
    void sendBadPage(const std::string& pageId);
    void sendStartSelfUpgrade();
    void sendPrepareSelfUpgrade();
    // `page` with the current page; the status stays.
    void sendCurrentPage(const std::string& pageId);
    // `log` holding the text.
    void sendLog(const std::string& text);
    // `data` with encoding "base64": the bytes in lines of 76 characters,
    // each ended by CR LF. An empty buffer is an internal error.
    void sendBase64Data(const std::vector<unsigned char>& bytes);
    // `preferences`: the source (its type worked out against the default
    // update source), whether it is locked, the download directory and the
    // proxy.
    void sendPreferences(const std::string& source, bool locked, const std::string& target,
                         const Downloader::Proxy& proxy);
    // status "ok" and `examine` with the pre-installation results.
    void sendExamineResult(const ComponentsExamine& examine);
    // status "warning" and `bestwith_info` with the companion versions.
    void sendBestWithInfo(const best_with_t& notes);
    // `products` with the progress of each release, then `console` holding
    // the console text (HTML or a quoted script literal, as the loop made
    // it). The figures come from the live ProductsProgress, read under its
    // lock (none: an internal error). finished: the installation has ended
    // and its final word is due, "completed" when succeeded, else "failed".
    void sendProgress(const std::string& console, bool finished, bool succeeded, const BuildManager& catalog);
    // The same with figures the caller fetched.
    void sendProgress(const std::string& console, bool finished, bool succeeded, const BuildManager& catalog,
                      const std::vector<ReleaseProgress>& figures);
    // `reinstall_old_patch` with needs_confirm.
    void sendConfirmReinstallOldPatch(bool needsConfirm);

    // ---- tree answers

    // `products` with each product's releases that have a usable build for
    // os, marked for the release page; with a component manager, the
    // installation types of the selected releases. feedbackUndefined: no
    // customer-feedback choice was made yet (the list then asks for one).
    void sendReleasesList(const BuildManager& catalog, const ComponentManager* components,
                          bool feedbackUndefined, const Opsys& os);
    // Adds `installation_types` to one release element.
    void appendReleaseInstallTypes(TiXmlElement& releaseElement, const Release& release,
                                   const ComponentManager& components);
    // `products` with the component tree, leaving out the components of
    // the products in leftOut (their groups are still sent); marks from cs,
    // or from the components' own state when cs is null.
    void sendComponents(const ComponentManager& components, const std::vector<std::string>& leftOut,
                        const ComponentsChangeset* cs);
    // status "warning" and `dependencies_info`: what cs installs or removes
    // beyond the user's own choices, and the conflicts.
    void sendComponentsDependenciesInfo(const ComponentManager& components, const ComponentsChangeset& cs);
    // `products` with the settings of the components being installed; a
    // rejected value makes the status "bad_values".
    void sendComponentParams(ParamManager& params);

    // ---- request parsers (all take the request's root `request`)

    // XML-reading errors (tinybind::err) for a missing `products` or a
    // malformed boolean. A present customer_feedback_enabled is handed to
    // setFeedback at once, before anything later can fail.
    std::vector<ProductSelection> parseProductSelection(const tinybind::element& request,
                                                        const std::function<void(bool)>& setFeedback);
    std::vector<ComponentSelection> parseComponentSelection(const tinybind::element& request);
    // Whether the request answers the old-patch question; its answer goes
    // into confirm.
    bool parseReinstallOldPatch(const tinybind::element& request, bool& confirm);
    std::string parseSetLocale(const tinybind::element& request);
    // Reads `preferences` into values. False when a value is rejected: the
    // answer then says "bad_values" and carries the form back with `error`
    // texts at the rejected parts.
    bool parsePreferences(PreferencesValues& values, const tinybind::element& preferences);
    settings_values_t parseComponentParams(const tinybind::element& request);
    // The `ignore` flag; when false the answer repeats the results with
    // status "warning".
    bool parseSetPreExamine(const tinybind::element& request, const ComponentsExamine& examine);
    // The size asked for; at least 1.
    long parseLogRequest(const tinybind::element& request);
    ProductIconRequest parseProductIconRequest(const tinybind::element& request);

private:
    // Appends a copy of the element as the root's last child and returns
    // the copy.
    TiXmlElement* append(TiXmlElement& element);
    // Appends a new empty element, to be filled in place (large answers).
    TiXmlElement* appendNew(const char* name);
    void setStatus(const char* status);
    void flushWarnings();

    std::unique_ptr<TiXmlDocument> answer_;
    std::list<std::string> pending_;
};

// The text of Base64 data as sendBase64Data writes it.
std::string base64Lines(const std::vector<unsigned char>& bytes);
