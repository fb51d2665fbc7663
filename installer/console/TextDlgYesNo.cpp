// The yes/no question: "y", "yes", "n" and "no" in any letter case, and an
// empty answer where yes is the default.
#include "installer/console/TextDlgYesNo.h"

#include <ostream>

#include "common/base/Messages.h"
#include "common/base/StringUtils.h"

dialog_result_t TextDlgYesNo::run() {
    out() << "\n" << question;
    for (;;) {
        std::string answer = readText(defaultYes ? " [Y/n]" : " [y/n]", std::string());
        to_lower(answer);
        if ((answer.empty() && defaultYes) || answer == "y" || answer == "yes") return YES;
        if (answer == "n" || answer == "no") return NO;
        out() << msg(msgkey::yesno_retry);
    }
}
