// The welcome page: the wizard's title, the notice to read before
// installing, and the way on or out.
#include "installer/console/TextDlgHello.h"

#include <ostream>

#include "common/base/Messages.h"

dialog_result_t TextDlgHello::run() {
    showHeader(msg(msgkey::hello_page_hdr));
    out() << msg(msgkey::hello_page_body) << "\n";
    showLegend({msgkey::wizard_legend_f_forward, msgkey::wizard_legend_q_quit}, false);
    for (;;) {
        switch (readAction("F/q", 'F').key) {
            case 'F':
            case 'N':
                return NEXT;
            case 'Q':
                return QUIT;
            default:
                showRetry(false);
        }
    }
}
