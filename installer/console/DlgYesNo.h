#pragma once
// A question answered with yes or no.
#include <string>

#include "installer/console/Dialog.h"

class DlgYesNo : public Dialog {
public:
    DlgYesNo(const std::string& question, bool defaultYes) : question(question), defaultYes(defaultYes) {}

    std::string question;
    // An empty answer means yes; otherwise it asks again.
    bool defaultYes;
};
