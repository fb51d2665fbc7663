/*
 * Builds the catalog of a locale by laying its tables over the English ones, then makes it the
 * current one for the whole process. The first lookup goes through ensure, which chooses the
 * catalog from the environment; setLocale installs another and sets LC_ALL and LANG. Messages
 * objects hold no state: the current catalog and the retired ones are process-wide, guarded by
 * catalog_mutex. Warnings are logged after that mutex is released, since the log mutex comes first
 * in the lock order.
 */
#include "common/base/Messages.h"

#include <boost/regex.hpp>

#include <cassert>
#include <cstdlib>
#include <locale>
#include <mutex>

#include "common/base/Log.h"
#include "common/base/MessageTables.h"

namespace {

// Guards the current catalog pointer and the insertion of marked missing keys.
// Nothing logs while holding it: a logging thread holds the log mutex and may
// look texts up, so the two locks are never nested in the other order.
std::mutex& catalog_mutex() {
    static std::mutex m;
    return m;
}
// Null until the first install. It only points: all_catalogs owns the catalog.
Messages::messages_rep*& current() {
    static Messages::messages_rep* c = nullptr;
    return c;
}
// Replaced catalogs stay alive: callers may still hold references into them.
std::vector<std::unique_ptr<Messages::messages_rep>>& all_catalogs() {
    static std::vector<std::unique_ptr<Messages::messages_rep>> v;
    return v;
}

// Each name up to its dot must be a directory in the compiled tables; fill_locale ignores one it
// cannot find, and the catalog would then stay English without a warning.
const char* const kExactNames[] = {
    "ar.UTF-8",    "ca_ES.UTF-8", "cs_CZ.UTF-8", "da_DK.UTF-8", "de_DE.UTF-8", "el_GR.UTF-8",
    "es_ES.UTF-8", "fi_FI.UTF-8", "fr_FR.UTF-8", "he_IL.UTF-8", "hu_HU.UTF-8", "id_ID.UTF-8",
    "it_IT.UTF-8", "ja_JP.UTF-8", "ko_KR.UTF-8", "ms_MY.UTF-8", "nb_NO.UTF-8", "nl_NL.UTF-8",
    "pl_PL.UTF-8", "pt_BR.UTF-8", "pt_PT.UTF-8", "ro_RO.UTF-8", "ru_RU.UTF-8", "sv_SE.UTF-8",
    "th_TH.UTF-8", "tl_PH.UTF-8", "tr_TR.UTF-8", "uk_UA.UTF-8", "vi_VN.UTF-8", "zh_CN.UTF-8",
    "zh_TW.UTF-8"};

void fill(std::map<std::string, std::string>& m, const msgdata::Table& t) {
    // Assignment replaces a text already there, which is what lets a translation cover the English
    // one and leaves English for keys not translated.
    for (unsigned i = 0; i < t.count; ++i) m[t.pairs[i].key] = t.pairs[i].text;
}

void fill_locale(std::map<std::string, std::string>& m, const std::string& dir) {
    for (unsigned i = 0; i < msgdata::locale_count; ++i) {
        const msgdata::LocaleTables& l = msgdata::locales[i];
        if (dir == l.dir) {
            // The order matters for a key found in more than one table: the errors text wins over
            // web, and web over console.
            fill(m, l.console);
            fill(m, l.web);
            fill(m, l.errors);
            return;
        }
    }
}

// Builds a catalog; *unsupported tells the caller to log the two warnings of
// an unsupported name once no catalog lock is held.
Messages::messages_rep* build(const std::string& name, bool* unsupported) {
    // The caller gets ownership and passes it on to install. Until then no other thread can see
    // the catalog, so it is filled without a lock.
    auto* rep = new Messages::messages_rep(name);
    *unsupported = false;
    fill_locale(rep->texts, "en_US");
    if (name == "C" || name == "POSIX" || name == "en_US" || name == "en_US.UTF-8") return rep;
    for (const char* exact : kExactNames) {
        if (name == exact) {
            std::string dir = name.substr(0, name.find('.'));
            fill_locale(rep->texts, dir);
            return rep;
        }
    }
    // Regional Arabic names share one set of texts: "ar_EG.UTF-8" loads "ar" and reports its
    // locale as "ar". Plain "ar.UTF-8" was already matched above and keeps its full name.
    static const boost::regex arabic("ar_..\\.UTF-8");
    if (boost::regex_match(name, arabic)) {
        fill_locale(rep->texts, "ar");
        rep->locale = "ar";
        return rep;
    }
    *unsupported = true;
    // The texts are the English ones loaded above, so the locale must say so too and not repeat
    // the unsupported name.
    rep->locale = "en_US";
    return rep;
}

// Call it after install and with no catalog lock held, as it logs.
void log_unsupported(const std::string& name) {
    Log(1) << ("Warning: Locale " + name + " is not supported, used en_US.");
    Log(1) << "Supported locales are: ar_*.UTF-8 ca_ES.UTF-8 cs_CZ.UTF-8 da_DK.UTF-8 "
              "de_DE.UTF-8 el_GR.UTF-8 en_US.UTF-8 es_ES.UTF-8 fi_FI.UTF-8 fr_FR.UTF-8 "
              "he_IL.UTF-8 hu_HU.UTF-8 id_ID.UTF-8 it_IT.UTF-8 ja_JP.UTF-8 ko_KR.UTF-8 "
              "ms_MY.UTF-8 nb_NO.UTF-8 nl_NL.UTF-8 pl_PL.UTF-8 pt_BR.UTF-8 pt_PT.UTF-8 "
              "ro_RO.UTF-8 ru_RU.UTF-8 sv_SE.UTF-8 th_TH.UTF-8 tl_PH.UTF-8 tr_TR.UTF-8 "
              "uk_UA.UTF-8 vi_VN.UTF-8 zh_CN.UTF-8 zh_TW.UTF-8 ";
}

void install(Messages::messages_rep* rep) {
    {
        std::lock_guard<std::mutex> g(catalog_mutex());
        // Ownership is taken before the pointer is published, so the current catalog is also in
        // the list that keeps it alive.
        all_catalogs().emplace_back(rep);
        current() = rep;
    }
    // Outside the catalog lock: the log mutex comes first in the lock order.
    Log::set_locale(rep->locale);
}

// First use: the catalog for the environment's locale.
Messages::messages_rep* ensure() {
    {
        std::lock_guard<std::mutex> g(catalog_mutex());
        // The usual way out after first use, without touching the log mutex.
        if (current()) return current();
    }
    // Held across creation so two threads racing on first use make one catalog;
    // the log mutex is recursive and taken first, as any statement does.
    std::lock_guard<std::recursive_mutex> lg(Log::mutex());
    {
        std::lock_guard<std::mutex> g(catalog_mutex());
        // Another thread may have finished the work while this one waited for the log mutex;
        // without this second look both would build a catalog.
        if (current()) return current();
    }
    std::string name;
    bool failed = false;
    try {
        // Throws when the environment names a locale that the system does not have.
        name = std::locale("").name();
    } catch (...) {
        failed = true;
    }
    // Install a provisional English catalog first: logging below may look up
    // texts and must not recurse into first use.
    bool dummy;
    // From here on other threads leave ensure early and may get English texts until the final
    // catalog is installed below.
    install(build("C", &dummy));
    if (!failed) {
        Log(2) << "Environment locale name is '" << name << "'";
    } else {
        Log(1) << "Can't create locale object, check your locale settings.\nCadrelle will use en_US locale.";
        // Later reads of the environment, and child processes, then get a locale that exists.
        setenv("LC_ALL", "C", 1);
        setenv("LANG", "C", 1);
        name.clear();
    }
    bool unsupported = false;
    Messages::messages_rep* rep = build(name, &unsupported);
    install(rep);
    if (unsupported) log_unsupported(name);
    return rep;
}

}  // namespace

Messages::messages_rep::messages_rep(const std::string& name) : locale(name) {}

const std::string& Messages::messages_rep::getMessage(const char* key, bool* warn) {
    assert(key != nullptr && "key != __null");
    auto it = texts.find(key);
    // warn is only ever set, not cleared, so the caller must start it at false.
    if (it != texts.end()) return it->second;
    *warn = true;
    // The marked text is stored, so a missing key warns once per catalog: "foo" gives
    // "foo_(non_localized)" and is found normally the next time.
    return texts.emplace(key, std::string(key) + "_(non_localized)").first->second;
}

const std::string& Messages::getMessage(const char* key) const {
    ensure();
    bool warn = false;
    const std::string* text;
    {
        std::lock_guard<std::mutex> g(catalog_mutex());
        // The pointer outlives the lock: inserting into a std::map does not move its other
        // entries, and replaced catalogs are not freed.
        text = &current()->getMessage(key, &warn);
    }
    // Logged after the lock is gone, because a Log statement takes the log mutex.
    if (warn) Log(1) << "Warning: unlocalized key " << key;
    return *text;
}

const std::string& Messages::getLocale() const {
    ensure();
    // The lock covers reading the pointer; the string itself stays in place even when setLocale
    // installs another catalog. For an unsupported name it is "en_US".
    std::lock_guard<std::mutex> g(catalog_mutex());
    return current()->locale;
}

void Messages::setLocale(const std::string& name_in) {
    std::string name = name_in;
    // "de-DE" becomes "de-DE.UTF-8" here and "de_DE.UTF-8" two steps below, the form kExactNames
    // holds. A name that already has an encoding keeps it.
    if (!name.empty() && name.find('.') == std::string::npos) name += ".UTF-8";
    Log(2) << "Messages::setLocale: try to create object for locale: " << name;
    if (name.size() > 3 && name[2] == '-') name[2] = '_';
    bool unsupported = false;
    // This needs no earlier ensure: a catalog installed here first makes ensure return at once,
    // and the environment's locale is not consulted.
    install(build(name, &unsupported));
    if (unsupported) log_unsupported(name);
    std::string env_name = name;
    try {
        // Tests whether the system has the locale, which is separate from having its texts. If it
        // throws, the catalog keeps the chosen language and only the environment falls back to
        // "C".
        std::locale loc(name.c_str());
        Log(3) << "DEBUG: Messages::setLocale: check locale " << loc.name();
    } catch (...) {
        Log(2) << "Warning: locale name " << name << " is not valid, use 'C' instead";
        env_name = "C";
    }
    // Changes the environment of the whole process, which children started later inherit.
    setenv("LC_ALL", env_name.c_str(), 1);
    setenv("LANG", env_name.c_str(), 1);
    Log(3) << "DEBUG: Messages::setLocale: updated locale in environment to: " << env_name;
}

std::vector<std::pair<std::string, std::string>> Messages::getLanguages() const {
    // The codes carry no encoding, as setLocale adds it: "ar" becomes "ar.UTF-8". A language added
    // here also needs its name in kExactNames, or choosing it gives English and a warning.
    return {{"en_US", "English"},
            {"ar", "Arabic"},
            {"ca_ES", "Catalan"},
            {"cs_CZ", "Czech"},
            {"da_DK", "Danish"},
            {"de_DE", "German"},
            {"el_GR", "Greek"},
            {"es_ES", "Spanish"},
            {"fi_FI", "Finnish"},
            {"fr_FR", "French"},
            {"he_IL", "Hebrew"},
            {"hu_HU", "Hungarian"},
            {"id_ID", "Indonesian"},
            {"it_IT", "Italian"},
            {"ja_JP", "Japanese"},
            {"ko_KR", "Korean"},
            {"ms_MY", "Malay"},
            {"nb_NO", "Norweigian"},
            {"nl_NL", "Dutch"},
            {"pl_PL", "Polish"},
            {"pt_BR", "Brazilian Portuguese"},
            {"pt_PT", "Portuguese"},
            {"ro_RO", "Romanian"},
            {"ru_RU", "Russian"},
            {"sv_SE", "Swedish"},
            {"th_TH", "Thai"},
            {"tl_PH", "Filipino"},
            {"tr_TR", "Turkish"},
            {"uk_UA", "Ukrainian"},
            {"vi_VN", "Vietnamese"},
            {"zh_CN", "Chinese (Simplified)"},
            {"zh_TW", "Chinese (Traditional)"}};
}
