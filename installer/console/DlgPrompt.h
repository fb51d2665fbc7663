#pragma once
// A line of text asked for, with the answer offered when nothing is typed.
#include <string>

#include "installer/console/Dialog.h"

class DlgPrompt : public Dialog {
public:
    DlgPrompt(const std::string& caption, const std::string& initial) : caption(caption), initial(initial) {}

    std::string caption;
    std::string initial;
    std::string answer;  // read after run()
};
