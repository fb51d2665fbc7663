#pragma once
// Console dialogs driven through string streams: the typed input, the
// screen they print, and the rule of the page header.
#include <sstream>
#include <string>

#include "installer/console/TextDialog.h"
#include "installer/options/Options.h"

namespace contest {

const std::string kRule(79, '=');

// The header as the no-clear setting draws it.
inline std::string header(const std::string& title) { return "\n\n\n\n\n" + title + "\n" + kRule + "\n\n"; }

// Gives a console dialog the input and captures what it prints; the screen
// is never cleared.
class Terminal {
public:
    explicit Terminal(const std::string& input = std::string()) : in(input) {}
    template <class D>
    D& attach(D& dialog) {
        dialog.useStreams(in, out);
        dialog.setNoClear(true);
        return dialog;
    }
    std::string screen() const { return out.str(); }

    std::istringstream in;
    std::ostringstream out;
};

// The bare reader, for the readers' own tests.
class Reader : public TextDialog {};

}  // namespace contest
