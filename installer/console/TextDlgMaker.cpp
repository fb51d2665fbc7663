// The console factory: each dialog as its console class.
#include "installer/console/TextDlgMaker.h"

#include "common/base/error.h"
#include "installer/console/TextDlgHello.h"
#include "installer/console/TextDlgInstTypes.h"
#include "installer/console/TextDlgMessage.h"
#include "installer/console/TextDlgPackages.h"
#include "installer/console/TextDlgPrompt.h"
#include "installer/console/TextDlgYesNo.h"

namespace {

// The pages whose console classes are still to come.
error notYet(const char* page) { return CD_INTERNAL_ERROR() << " (no console " << page << " page yet)"; }

}  // namespace

Dialog* TextDlgMaker::createHello() { return new TextDlgHello(); }

Dialog* TextDlgMaker::createAdvSettings(const std::string&, const std::string&, const Downloader::Proxy&) {
    throw notYet("settings");
}

Dialog* TextDlgMaker::createReleases(BuildManager*, Repository*) { throw notYet("releases"); }

Dialog* TextDlgMaker::createInstTypes(ComponentManager* componentManager) {
    return new TextDlgInstTypes(componentManager);
}

Dialog* TextDlgMaker::createComponents(ComponentManager*, BuildManager*) { throw notYet("components"); }

Dialog* TextDlgMaker::createOptions(ParamManager*) { throw notYet("options"); }

Dialog* TextDlgMaker::createPackages(const cpkgs_t& packages, Repository* repository) {
    return new TextDlgPackages(packages, repository);
}

Dialog* TextDlgMaker::createYesNoDefaultYes(const std::string& question) { return new TextDlgYesNo(question, true); }

Dialog* TextDlgMaker::createYesNo(const std::string& question) { return new TextDlgYesNo(question, false); }

Dialog* TextDlgMaker::createMessage(const std::string& text) { return new TextDlgMessage(text); }

Dialog* TextDlgMaker::createPrompt(const std::string& caption, const std::string& initial) {
    return new TextDlgPrompt(caption, initial);
}
