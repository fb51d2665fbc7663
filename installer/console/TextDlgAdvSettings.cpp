// The advanced settings page: the current download settings and the way to
// change them.
#include "installer/console/TextDlgAdvSettings.h"

#include <ostream>

#include "common/base/Messages.h"
#include "installer/options/Options.h"

// Copies the retry count, the default source and an rc file name out of the options at
// construction; run() then draws the page once from these copies and loops on the keys until one
// ends it. Nothing is written back to the options. quitOnly steers both the legend drawn and the
// keys accepted, so it has to be set before run().
TextDlgAdvSettings::TextDlgAdvSettings(const std::string& source, const std::string& target,
                                       const Downloader::Proxy& proxy)
    : DlgAdvSettings(source, target, proxy),
      downloadTries(Options::instance().downloadTries),
      defaultSource(Options::defaultSource()) {
    const auto candidates = Options::rcFileCandidates();
    // The last candidate wins; with no candidates rcFile stays empty and the page shows its label
    // with nothing after it.
    if (!candidates.empty()) rcFile = candidates.back();
}

void TextDlgAdvSettings::draw() {
    showHeader(msg(msgkey::settings_page_hdr));
    out() << msg(msgkey::wizard_current_settings) << "\n";
    // An absolute path such as "/srv/packages" counts as local, which leaves out the target, proxy
    // and retry lines below; an empty source counts as network.
    const bool local = !source.empty() && source[0] == '/';
    out() << msg(msgkey::source_product_source);
    if (source == defaultSource)
        out() << msg(msgkey::source_from_orvik);
    else
        out() << msg(local ? msgkey::source_from_local : msgkey::source_from_network);
    out() << " " << source << "\n";
    if (!local) {
        out() << msg(msgkey::source_target_dir) << target << "\n";
        if (!proxy.host.empty()) {
            out() << msg(msgkey::proxy_proxy_host) << proxy.host << ":" << proxy.port << "\n";
            if (!proxy.user.empty())
                out() << msg(msgkey::proxy_auth) << proxy.user << "\n";
            else
                out() << msg(msgkey::proxy_no_auth) << "\n";
        } else {
            out() << msg(msgkey::proxy_no_proxy) << "\n";
        }
        out() << msg(msgkey::settings_download_retries) << downloadTries << "\n";
    }
    out() << "\n" << msg(msgkey::settings_page_body) << "\n";
    out() << msg(msgkey::settings_page_cfg) << rcFile << "\n\n";
    if (quitOnly)
        showLegend({msgkey::wizard_legend_q_quit}, false);
    else
        showLegend({msgkey::wizard_legend_b_back, msgkey::wizard_legend_q_quit}, false);
}

dialog_result_t TextDlgAdvSettings::run() {
    draw();
    for (;;) {
        const action_t action = readAction(quitOnly ? "Q" : "B/q", quitOnly ? 'Q' : 'B');
        if (action.key == 'Q') return QUIT;
        // With quitOnly set, B and P fall through to the retry text, and an empty line gives Q.
        if ((action.key == 'B' || action.key == 'P') && !quitOnly && !action.isNumber) return BACK;
        showRetry(false);
    }
}
