// The console factory: each dialog as its console class.
#include "installer/console/TextDlgMaker.h"

#include "installer/console/TextDlgAdvSettings.h"
#include "installer/console/TextDlgComponents.h"
#include "installer/console/TextDlgHello.h"
#include "installer/console/TextDlgInstTypes.h"
#include "installer/console/TextDlgMessage.h"
#include "installer/console/TextDlgOptions.h"
#include "installer/console/TextDlgPackages.h"
#include "installer/console/TextDlgPrompt.h"
#include "installer/console/TextDlgReleases.h"
#include "installer/console/TextDlgYesNo.h"

// The create operations return a new object and keep no pointer to it, so ownership passes to the
// caller.
Dialog* TextDlgMaker::createHello() {
    return new TextDlgHello();
}

Dialog* TextDlgMaker::createAdvSettings(const std::string& source, const std::string& target,
                                        const Downloader::Proxy& proxy) {
    return new TextDlgAdvSettings(source, target, proxy);
}

// The system argument is left out, so the page lists releases for a default Opsys(). Creating the
// page already changes the selection in buildManager, before run() is called.
Dialog* TextDlgMaker::createReleases(BuildManager* buildManager, Repository* repository) {
    return new TextDlgReleases(buildManager, repository);
}

Dialog* TextDlgMaker::createInstTypes(ComponentManager* componentManager) {
    return new TextDlgInstTypes(componentManager);
}

Dialog* TextDlgMaker::createComponents(ComponentManager* componentManager, BuildManager* buildManager) {
    return new TextDlgComponents(componentManager, buildManager);
}

Dialog* TextDlgMaker::createOptions(ParamManager* paramManager) {
    return new TextDlgOptions(paramManager);
}

Dialog* TextDlgMaker::createPackages(const cpkgs_t& packages, Repository* repository) {
    return new TextDlgPackages(packages, repository);
}

// Shares its class with createYesNo(); only the flag differs, true here and false there.
Dialog* TextDlgMaker::createYesNoDefaultYes(const std::string& question) {
    return new TextDlgYesNo(question, true);
}

Dialog* TextDlgMaker::createYesNo(const std::string& question) {
    return new TextDlgYesNo(question, false);
}

// The text may be empty: the packages page passes an empty string when it only needs the wait for
// Enter.
Dialog* TextDlgMaker::createMessage(const std::string& text) {
    return new TextDlgMessage(text);
}

// Nothing is read yet; the caption and the initial text are used when the dialog runs, and its
// answer is set then.
Dialog* TextDlgMaker::createPrompt(const std::string& caption, const std::string& initial) {
    return new TextDlgPrompt(caption, initial);
}
