// The message dialog: the text, then the wait for Enter.
#include "installer/console/TextDlgMessage.h"

dialog_result_t TextDlgMessage::run() {
    waitForEnter(text);
    return DONE;
}
