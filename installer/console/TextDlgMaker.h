/*
 * Gives code that knows only DlgMaker and Dialog the console form of the wizard's pages and
 * questions. Each call passes its arguments to a newly made dialog and hands it over to the
 * caller. The class adds no fields of its own, so one call leaves nothing behind here for the
 * next.
 */
#pragma once
// The console factory: each operation makes the console class of the
// dialog with the same arguments.
#include "installer/console/DlgMaker.h"

class TextDlgMaker : public DlgMaker {
public:
    Dialog* createHello() override;
    Dialog* createAdvSettings(const std::string& source, const std::string& target,
                              const Downloader::Proxy& proxy) override;
    Dialog* createReleases(BuildManager* buildManager, Repository* repository) override;
    Dialog* createInstTypes(ComponentManager* componentManager) override;
    Dialog* createComponents(ComponentManager* componentManager, BuildManager* buildManager) override;
    Dialog* createOptions(ParamManager* paramManager) override;
    Dialog* createPackages(const cpkgs_t& packages, Repository* repository) override;
    Dialog* createYesNoDefaultYes(const std::string& question) override;
    Dialog* createYesNo(const std::string& question) override;
    Dialog* createMessage(const std::string& text) override;
    Dialog* createPrompt(const std::string& caption, const std::string& initial) override;
};
