// The component settings page: its modes, the walk over the settings and
// one question per setting kind.
#include "installer/console/TextDlgOptions.h"

#include <iomanip>
#include <ostream>

#include <boost/format.hpp>

#include "common/base/Messages.h"
#include "installer/components/CdComponent.h"
#include "installer/components/Param.h"
#include "installer/components/ParamBool.h"
#include "installer/components/ParamEnum.h"
#include "installer/components/ParamHidden.h"
#include "installer/components/ParamPassword.h"
#include "installer/components/ParamStatic.h"
#include "installer/components/SubParams.h"

// Besides printing, this sets mode, which run() uses to pick the keys, so it must come first. With
// 5 editable components and 3 defined, the text reports 2 left and mode becomes 2. Zero defined is
// tested first, so it gives mode 1 whatever the editable count is.
void TextDlgOptions::draw() {
    showHeader(msg(msgkey::options_page_hdr));
    const int editable = paramManager->countComponentsWithEditableParams();
    const int defined = paramManager->countComponentsWithAllParamsSet();
    out() << editable << msg(msgkey::options_page_body1);
    if (defined == 0) {
        out() << msg(msgkey::options_page_body3);
        mode = 1;
    } else if (defined == editable) {
        out() << msg(msgkey::options_page_body4);
        mode = 0;
    } else {
        out() << boost::format(msg(msgkey::options_page_body2)) % (editable - defined);
        mode = 2;
    }
    out() << "\n";
    if (mode == 1)
        showLegend({msgkey::wizard_legend_f_forward_specify_params, msgkey::wizard_legend_b_back,
                    msgkey::wizard_legend_q_quit},
                   false);
    else if (mode == 2)
        showLegend(
            {msgkey::wizard_legend_f_forward_specify_params, msgkey::wizard_legend_u_specify_undefined_params,
             msgkey::wizard_legend_b_back, msgkey::wizard_legend_q_quit},
            false);
    else
        showLegend({msgkey::wizard_legend_f_forward_skip_params, msgkey::wizard_legend_r_redefine_params_all,
                    msgkey::wizard_legend_b_back, msgkey::wizard_legend_q_quit},
                   false);
}

dialog_result_t TextDlgOptions::run() {
    draw();
    const char* const keys = mode == 1 ? "F/b/q" : mode == 2 ? "F/u/b/q" : "F/r/b/q";
    for (;;) {
        const action_t action = readAction(keys, 'F');
        if (!action.isNumber) {
            switch (action.key) {
                case 'B':
                case 'P': return BACK;
                case 'Q': return QUIT;
                case 'F':
                // With everything defined, forward keeps the values and asks nothing. In the other
                // modes it asks all settings, including those that already have a value; only U
                // limits the questions to the undefined ones.
                case 'N': return mode == 0 ? NEXT : askAll(false);
                case 'U':
                    // A key that does not belong to the current mode breaks out of the switch and
                    // gets the retry message, as a number does.
                    if (mode == 2) return askAll(true);
                    break;
                case 'R':
                    if (mode == 0) return askAll(false);
                    break;
            }
        }
        showRetry(false);
    }
}

dialog_result_t TextDlgOptions::askAll(bool undefinedOnly) {
    // One Asker serves all the walks, because its restartParam and its set of asked settings must
    // outlast a walk that is to be repeated.
    Asker asker(*this, undefinedOnly);
    do {
        asker.redo = false;
        // With no current component, the first setting asked opens a new one without an end prompt
        // for the component before it.
        asker.currentComponent = nullptr;
        asker.componentCount = 0;
        paramManager->accept(asker, asker.restartParam, true);
    } while (asker.redo);
    return NEXT;
}

void TextDlgOptions::Asker::visit(const std::shared_ptr<Param>& param) {
    // Once a repeat is requested, the remaining visits of this walk do nothing, and askAll() then
    // starts the next walk.
    if (redo) return;
    // Suppose A has a value and B has none: an undefined-only walk asks B alone. If the user then
    // wants the component again, B is set by now but is found in asked_, so it is asked again
    // while A is still skipped.
    if (undefinedOnly_ && param->isSet() && !asked_.count(param.get())) return;
    CdComponent* component = &param->firstComponent();
    if (component != currentComponent) {
        // The end of a component shows only when a setting of another one arrives. Its prompt
        // therefore comes before the new header, and on a repeat the return leaves restartParam at
        // the finished component's first asked setting.
        if (currentComponent) {
            endOfComponent();
            if (redo) return;
        }
        ++componentCount;
        currentComponent = component;
        restartParam = param;
        page_.out() << "\n\n" << componentCount << ") Component: " << component->getDescription() << "\n\n";
    }
    asked_.insert(param.get());
    ask(*param);
}

void TextDlgOptions::Asker::finish() {
    // No further setting follows the last component, so its prompt is given here. If redo is
    // already set, the user has just answered that prompt.
    if (!redo) endOfComponent();
}

void TextDlgOptions::Asker::endOfComponent() {
    // Nothing was asked in this walk, for example when an undefined-only walk found every setting
    // set, so there is no component to confirm.
    if (!currentComponent) return;
    std::ostream& out = page_.out();
    out << boost::format(msg(msgkey::options_page_body5)) % currentComponent->getDescription() << "\n"
        << msg(msgkey::wizard_legend_header) << "\n"
        << msg(msgkey::wizard_legend_f_forward) << "\n"
        << msg(msgkey::wizard_legend_r_redefine_params_one) << "\n\n"
        << msg(msgkey::wizard_prompt_action);
    for (;;) {
        const action_t action = page_.readAction("F/r", 'F');
        if (!action.isNumber && (action.key == 'F' || action.key == 'N')) return;
        if (!action.isNumber && action.key == 'R') {
            redo = true;
            return;
        }
        page_.showRetry(false);
    }
}

void TextDlgOptions::Asker::ask(Param& param) {
    std::ostream& out = page_.out();
    // The suggested answer is the present value, else the default, else an empty string.
    std::string answer = param.isSet()        ? param.getValue()
                         : param.hasDefault() ? param.getDefault()
                                              : std::string();
    const std::string& prompt = param.getLocalizedName();
    const std::string& description = param.getLocalizedDescription();

    // Asks until the setting takes the answer.
    auto askUntilAccepted = [&](bool secret) {
        // Captures answer by reference, so the yes or no put into it below is what gets suggested.
        // A refused value prints the setting's own error and asks again with the same suggestion.
        for (;;) {
            const std::string value =
                secret ? page_.readPassword(prompt, answer) : page_.readText(prompt, answer);
            if (param.setValue(value)) return;
            out << param.getErrorMessage() << "\n";
        }
    };

    if (auto choice = dynamic_cast<ParamEnum*>(&param)) {
        out << description << "\n";
        const auto& choices = choice->getChoices();
        const int count = static_cast<int>(choices.size());
        int marked = -1;
        for (int i = 0; i < count; ++i) {
            const bool isMarked = choices[i].first == answer;
            // Enter takes the first match, even if several choices carry the same value.
            if (isMarked && marked < 0) marked = i;
            out << std::setw(2) << i + 1 << ". (" << (isMarked ? '*' : ' ') << ") " << choices[i].second
                << "\n";
        }
        out << msg(msgkey::wizard_prompt_number);
        const std::string shown = count >= 2 ? "1-" + std::to_string(count) : "1";
        for (;;) {
            const action_t action = page_.readAction(shown, 'F');
            // With three choices, 2 picks index 1, while 4 leaves -1 and brings the retry text. F
            // takes the marked choice, or the first if none is marked. With an empty list nothing
            // can be picked.
            int picked = -1;
            if (action.isNumber && action.number >= 1 && action.number <= count)
                picked = action.number - 1;
            else if (!action.isNumber && action.key == 'F' && count > 0)
                picked = marked >= 0 ? marked : 0;
            if (picked >= 0 && param.setValue(choices[picked].first)) break;
            out << msg(msgkey::wizard_prompt_number_retry);
        }
    } else if (dynamic_cast<ParamBool*>(&param)) {
        out << description << "\n";
        // Only the suggestion is reworded for the user; the text that comes back goes to
        // setValue() as it is.
        if (answer == "true")
            answer = "yes";
        else if (answer == "false")
            answer = "no";
        askUntilAccepted(false);
    } else if (dynamic_cast<ParamPassword*>(&param)) {
        out << description << "\n";
        askUntilAccepted(true);
    } else if (dynamic_cast<ParamStatic*>(&param)) {
        out << description << "\n" << prompt << ": " << param.getDefault() << "\n";
        param.setValue(param.getDefault());
    } else if (dynamic_cast<ParamHidden*>(&param)) {
        // Returns early so that a setting the user never sees leaves no blank line on the page.
        param.setValue(param.getDefault());
        return;
    } else if (dynamic_cast<SubParams*>(&param)) {
        // Only a heading: no answer is read and no value is set.
        out << "\n --- " << description << " ---\n";
    } else {
        out << description << "\n";
        // A setting the catalog marks secure is read like a password: never
        // echoed, its stored value never shown.
        askUntilAccepted(param.isSecret());
    }
    out << "\n";
}
