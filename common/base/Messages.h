#pragma once
// The message catalog: every user-visible text is looked up by key for the
// current locale (English tables first, the locale's translations over them).
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/base/MessageKey.h"
#include "messages/keys.h"

class Messages {
public:
    // The text for key. The reference stays valid for the life of the process
    // (a catalog replaced by setLocale is retired, not freed).
    const std::string& getMessage(const char* key) const;
    const std::string& getMessage(const std::string& key) const { return getMessage(key.c_str()); }
    const std::string& operator[](const char* key) const { return getMessage(key); }
    const std::string& getLocale() const;
    void setLocale(const std::string& name);
    std::vector<std::pair<std::string, std::string>> getLanguages() const;

    struct messages_rep;
};

struct Messages::messages_rep {
    explicit messages_rep(const std::string& name);
    const std::string& getMessage(const char* key, bool* warn);

    std::map<std::string, std::string> texts;
    std::string locale;
};

// Shorthand for a catalog text by declared key: msg(msgkey::err_not_root).
inline const std::string& msg(MessageKey key) { return Messages().getMessage(key.name); }
