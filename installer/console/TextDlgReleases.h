#pragma once
// The products and releases page on the console: each product with its
// releases for this system, a product expanded to choose one of them, and
// the check before the wizard goes on (DlgReleases::canContinue). The
// selection lives in the catalog; the page only calls its selection
// operations.
#include <string>
#include <vector>

#include "common/system/Opsys.h"
#include "installer/console/DlgReleases.h"
#include "installer/console/TextDialog.h"

class Release;

class TextDlgReleases : public DlgReleases, public TextDialog {
public:
    struct item_t {
        Release* release = nullptr;  // null on a product line
        bool expanded = false;       // product lines
        std::string productId;       // product lines
        std::string productName;     // product lines
    };

    // Lists the releases that have a usable build for os and settles the
    // selection: a product with a selected or an installed release is
    // expanded with its installed release selected, else its first listed
    // one; a selected release the page cannot list is deselected.
    TextDlgReleases(BuildManager* buildManager, Repository* repository, const Opsys& os = Opsys());

    // NEXT, BACK or QUIT.
    dialog_result_t run() override;

    std::vector<item_t> items;
    int itemCount = 0;

private:
    void draw();
    bool select(int number);
    void selectRelease(const Release& release);
    Opsys os_;
};
