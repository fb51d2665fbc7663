#pragma once
// The advanced settings page on the console: where packages come from and
// go, the proxy and the download retries, and how to change them. It changes
// nothing; the proxy password is never shown.
#include <string>

#include "installer/console/DlgAdvSettings.h"
#include "installer/console/TextDialog.h"

class TextDlgAdvSettings : public DlgAdvSettings, public TextDialog {
public:
    // The retries, the default source and the rc file shown come from the
    // options; tests may change them before run().
    TextDlgAdvSettings(const std::string& source, const std::string& target, const Downloader::Proxy& proxy);

    // BACK or QUIT (only QUIT when quitOnly is set).
    dialog_result_t run() override;

    int downloadTries;
    std::string defaultSource;
    std::string rcFile;

private:
    void draw();
};
