#pragma once
// The page of the current download settings: where the catalog comes from,
// where packages go and the proxy. The values are copies; the page shows
// them and changes nothing of the run.
#include <string>

#include "installer/download/Downloader.h"
#include "installer/console/Dialog.h"

class DlgAdvSettings : public Dialog {
public:
    DlgAdvSettings(const std::string& source, const std::string& target, const Downloader::Proxy& proxy);

    std::string source;  // the update source, a URL or a local path
    std::string target;  // the download target directory
    Downloader::Proxy proxy;
    // Set by the driver when the catalog could not be loaded and the user
    // asked to see the settings: the page then offers only quit.
    bool quitOnly;
};
