// The questions of the pages' checks, answered by factory dialogs on the
// asking page's streams.
#include "installer/console/UserQuestions.h"

#include <memory>

#include "installer/console/Dialog.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/TextDialog.h"

UserQuestions::~UserQuestions() = default;

void DialogQuestions::tell(const std::string& text) {
    const std::unique_ptr<DlgMaker> maker(DlgMaker::create());
    page_.ask(maker->createMessage(text));
}

bool DialogQuestions::ask(const std::string& question) {
    const std::unique_ptr<DlgMaker> maker(DlgMaker::create());
    return page_.ask(maker->createYesNoDefaultYes(question)) == Dialog::YES;
}
