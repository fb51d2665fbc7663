#pragma once
// A yes/no question on the console.
#include "installer/console/DlgYesNo.h"
#include "installer/console/TextDialog.h"

class TextDlgYesNo : public DlgYesNo, public TextDialog {
public:
    TextDlgYesNo(const std::string& question, bool defaultYes) : DlgYesNo(question, defaultYes) {}
    // YES or NO; asks again until the answer is one of them.
    dialog_result_t run() override;
};
