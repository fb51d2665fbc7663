// The prompt dialog: one line, the initial answer when nothing is typed.
#include "installer/console/TextDlgPrompt.h"

dialog_result_t TextDlgPrompt::run() {
    answer = readText(caption, initial);
    return DONE;
}
