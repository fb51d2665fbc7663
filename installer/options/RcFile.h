#pragma once
// Shared pieces of the option readers: the rc file's key lists and the
// catalog-text formatting used by every error they raise. The readers
// themselves are members of Options (Options::readRcFile,
// Options::readRcLine, Options::readComponentSettings).
#include <string>
#include <vector>

#include <boost/format.hpp>

#include "common/base/Messages.h"

namespace rcfile {

// The keys that the rc file sets, and the deprecated ones it accepts and
// ignores with a warning.
const std::vector<std::string>& knownKeys();
const std::vector<std::string>& ignoredKeys();

// A catalog text with its placeholders filled in order. A translation that
// has fewer or more placeholders than arguments still formats (the extra
// arguments are dropped) instead of throwing out of an error path.
inline void feed(boost::format&) {}
template <class T, class... Rest>
void feed(boost::format& f, const T& first, const Rest&... rest) {
    f % first;
    feed(f, rest...);
}
template <class... Args>
std::string text(MessageKey key, const Args&... args) {
    boost::format f(msg(key));
    f.exceptions(boost::io::all_error_bits ^
                 (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
    feed(f, args...);
    return f.str();
}

// A positive count written as an optional sign and decimal digits (the
// whole text). Anything else raises err_retry_arg naming the option.
int positiveCount(const std::string& value, const std::string& optionName);

}  // namespace rcfile
