// The build file reader's view of the running installer: the self-upgrade
// check, the detected system and the extension catalog client. Kept out of
// BuildInfFile.cpp so that the reader itself builds alone (the XML fuzz
// target links it with fixed answers instead).
#include "installer/catalog/BuildInfFile.h"

#include "installer/download/ExtCatalog.h"
#include "installer/catalog/SelfUpgrade.h"
#include "common/system/Opsys.h"

BuildInfFile::feed_downloader_factory_t& BuildInfFile::feedDownloaderFactory() {
    static feed_downloader_factory_t factory = [](const std::string& location) {
        return ExtCatalog::createFeedDownloader(location);
    };
    return factory;
}

// The installer-version demand of a build file's root goes to the
// self-upgrade check.
BuildInfFile::root_check_t& BuildInfFile::rootCheck() {
    static root_check_t check = [](const TiXmlElement& root, bool selfUpgradeDisabled) {
        SelfUpgrade::check_required_CD_version(root, selfUpgradeDisabled);
    };
    return check;
}

bool BuildInfFile::systemIsDebianLike() { return Opsys().isDebianLike(); }

bool BuildInfFile::systemIsRedHatLike() { return Opsys().isRedHatLike(); }

ExtCatalog::feed_t BuildInfFile::loadExtFeed(const std::string& location, const std::string& platform,
                                             const std::string& version) {
    return ExtCatalog::loadFeed(feedDownloaderFactory()(location), platform, version);
}
