// The installation types page: drawing, numbering and the keys.
#include "installer/console/TextDlgInstTypes.h"

#include <iomanip>
#include <ostream>

#include <boost/format.hpp>

#include "common/base/Messages.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/InstTypes.h"

namespace {

std::string productHeader(const std::string& name) {
    return boost::str(boost::format(msg(msgkey::insttypes_page_hdr1)) % name);
}

}  // namespace

// An empty choice list returns NEXT before front() is read, as front() needs at least one entry.
// draw() has to run before the first prompt because it sets itemCount.
dialog_result_t TextDlgInstTypes::run() {
    // Cleared on entry so that an L pressed in an earlier run of the same object does not carry
    // over.
    showComponents = false;
    if (choices.empty()) return NEXT;
    currentProduct = choices.front().first;
    draw();
    for (;;) {
        // The legend is built anew on each pass, since showing another product can change the
        // number of lines.
        const action_t action = readAction(keyLegend("F/b/q", itemCount), 'F');
        if (action.isNumber) {
            if (select(action.number)) draw();
            else showRetry(true);
            continue;
        }
        switch (action.key) {
            case 'B':
            case 'P':
                return BACK;
            case 'F':
            case 'N':
                showComponents = false;
                return NEXT;
            case 'L':
                showComponents = true;
                return NEXT;
            case 'Q':
                return QUIT;
            default:
                showRetry(true);
        }
    }
}

// One counter runs through both lists: with two products and three types for the shown one, the
// products are 1 and 2 and the types 3 to 5. select() repeats this count, so the two must change
// together.
void TextDlgInstTypes::draw() {
    const InstTypes::product_t& current = InstTypes::getProduct(*componentManager, currentProduct);
    int number = 0;
    if (choices.size() == 1) {
        showHeader(productHeader(current.name));
        out() << msg(msgkey::insttypes_page_body) << "\n\n";
    } else {
        showHeader(msg(msgkey::insttypes_page_hdr));
        out() << msg(msgkey::insttypes_page_body) << "\n\n";
        for (const auto& product : componentManager->getInstTypes()) {
            const char mark = product->id == currentProduct ? '*' : ' ';
            out() << std::setw(2) << ++number << ". (" << mark << ") " << product->name << " ("
                  << choiceFor(product->id) << " installation)\n";
        }
        out() << "\n" << productHeader(current.name) << ":\n\n";
    }
    // The mark depends on a type's first name, the same name that select() stores, so each type
    // needs at least one name.
    const std::string& chosen = choiceFor(currentProduct);
    for (const InstTypes::InstallType& type : current.types) {
        const std::string& name = type.names.front();
        out() << std::setw(2) << ++number << ". (" << (name == chosen ? '*' : ' ') << ") " << name << "\n"
              << "       " << type.description << "\n\n";
    }
    itemCount = number;
    out() << "\n";
    showLegend({msgkey::wizard_legend_f_forward, msgkey::wizard_legend_b_back, msgkey::wizard_legend_q_quit}, true);
}

bool TextDlgInstTypes::select(int number) {
    int first = 1;
    if (choices.size() >= 2) {
        const auto& products = componentManager->getInstTypes();
        if (number >= 1 && number <= static_cast<int>(products.size())) {
            currentProduct = products[number - 1]->id;
            return true;
        }
        first = static_cast<int>(products.size()) + 1;
    }
    const InstTypes::product_t& current = InstTypes::getProduct(*componentManager, currentProduct);
    // Turns the page number into a type index: with two products first is 3, so 4 gives index 1,
    // the second type. With one product first stays 1. Numbers outside the list change nothing.
    const int index = number - first;
    if (index < 0 || index >= static_cast<int>(current.types.size())) return false;
    choiceFor(currentProduct) = current.types[index].names.front();
    return true;
}
