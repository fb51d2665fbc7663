#pragma once
// The installation types page on the console. With several products their
// lines come first (choosing one shows its types), then the types of the
// shown product; all numbered from 1 down the page.
#include <string>

#include "installer/console/DlgInstTypes.h"
#include "installer/console/TextDialog.h"

class TextDlgInstTypes : public DlgInstTypes, public TextDialog {
public:
    explicit TextDlgInstTypes(ComponentManager* componentManager) : DlgInstTypes(componentManager) {}

    // NEXT at once when no product has installation types. L (in no legend)
    // goes on with showComponents set.
    dialog_result_t run() override;

private:
    void draw();
    // Shows a product or chooses a type of the shown one; false when the
    // number names neither.
    bool select(int number);

    std::string currentProduct;  // whose types are listed
    int itemCount = 0;           // numbered lines as last drawn
};
