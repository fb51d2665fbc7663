#pragma once
// The component settings page on the console: one question per setting,
// grouped by component, with a prompt after each component to go on or to
// enter its values again. The settings manager belongs to the driver.
#include <memory>
#include <set>

#include "installer/components/ParamManager.h"
#include "installer/console/DlgOptions.h"
#include "installer/console/TextDialog.h"

class CdComponent;
class Param;

class TextDlgOptions : public DlgOptions, public TextDialog {
public:
    explicit TextDlgOptions(ParamManager* paramManager) : DlgOptions(paramManager) {}

    // NEXT, BACK or QUIT; after the questions NEXT.
    dialog_result_t run() override;
    // Asks the settings the run installs (only those without a value with
    // undefinedOnly), component by component, until no component is to be
    // asked again; NEXT.
    dialog_result_t askAll(bool undefinedOnly);

    // 1 nothing defined, 2 some components undefined, 0 all defined; set
    // when the page is drawn.
    int mode = 1;

    class Asker;

private:
    void draw();
};

class TextDlgOptions::Asker : public ParamManager::Visitor {
public:
    Asker(TextDlgOptions& page, bool undefinedOnly) : page_(page), undefinedOnly_(undefinedOnly) {}

    void visit(const std::shared_ptr<Param>& param) override;
    void finish() override;

    CdComponent* currentComponent = nullptr;
    int componentCount = 0;
    // Where a repeated walk starts: the current component's first setting.
    std::shared_ptr<Param> restartParam;
    bool redo = false;

private:
    void endOfComponent();
    void ask(Param& param);

    TextDlgOptions& page_;
    bool undefinedOnly_;
    // Settings asked in this walk: a repeated undefined-only walk asks them
    // again although they have values now.
    std::set<const Param*> asked_;
};
