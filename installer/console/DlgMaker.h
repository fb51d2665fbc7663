#pragma once
// The dialog factory. Each operation returns a new dialog that the caller
// owns and deletes; the factory keeps nothing. The console is the only
// front end that uses dialogs, so create() gives its factory.
#include <string>

#include "common/packages/Repository.h"
#include "installer/download/Downloader.h"

class BuildManager;
class ComponentManager;
class Dialog;
class ParamManager;

class DlgMaker {
public:
    // A new factory, owned by the caller.
    static DlgMaker* create();

    virtual ~DlgMaker();

    virtual Dialog* createHello() = 0;
    virtual Dialog* createAdvSettings(const std::string& source, const std::string& target,
                                      const Downloader::Proxy& proxy) = 0;
    virtual Dialog* createReleases(BuildManager* buildManager, Repository* repository) = 0;
    virtual Dialog* createInstTypes(ComponentManager* componentManager) = 0;
    virtual Dialog* createComponents(ComponentManager* componentManager, BuildManager* buildManager) = 0;
    virtual Dialog* createOptions(ParamManager* paramManager) = 0;
    // The list and the repository must outlive the dialog.
    virtual Dialog* createPackages(const cpkgs_t& packages, Repository* repository) = 0;
    virtual Dialog* createYesNoDefaultYes(const std::string& question) = 0;
    virtual Dialog* createYesNo(const std::string& question) = 0;
    virtual Dialog* createMessage(const std::string& text) = 0;
    virtual Dialog* createPrompt(const std::string& caption, const std::string& initial) = 0;
};
