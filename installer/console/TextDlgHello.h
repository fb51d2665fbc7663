#pragma once
// The welcome page on the console: forward or quit.
#include "installer/console/DlgHello.h"
#include "installer/console/TextDialog.h"

class TextDlgHello : public DlgHello, public TextDialog {
public:
    dialog_result_t run() override;
};
