#pragma once
// A text the user acknowledges.
#include <string>

#include "installer/console/Dialog.h"

class DlgMessage : public Dialog {
public:
    explicit DlgMessage(const std::string& text) : text(text) {}

    std::string text;
};
