#pragma once
// A message on the console, acknowledged with Enter.
#include "installer/console/DlgMessage.h"
#include "installer/console/TextDialog.h"

class TextDlgMessage : public DlgMessage, public TextDialog {
public:
    explicit TextDlgMessage(const std::string& text) : DlgMessage(text) {}
    dialog_result_t run() override;
};
