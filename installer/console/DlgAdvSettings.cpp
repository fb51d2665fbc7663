// The settings page's model: plain copies of the values it shows.
#include "installer/console/DlgAdvSettings.h"

DlgAdvSettings::DlgAdvSettings(const std::string& source, const std::string& target,
                               const Downloader::Proxy& proxy)
    : source(source), target(target), proxy(proxy), quitOnly(false) {}
