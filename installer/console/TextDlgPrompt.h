#pragma once
// A line of text asked for on the console.
#include "installer/console/DlgPrompt.h"
#include "installer/console/TextDialog.h"

class TextDlgPrompt : public DlgPrompt, public TextDialog {
public:
    TextDlgPrompt(const std::string& caption, const std::string& initial) : DlgPrompt(caption, initial) {}
    dialog_result_t run() override;
};
