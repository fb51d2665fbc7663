#pragma once
// The package summary page on the console, with the pager for the full
// list.
#include <functional>
#include <iosfwd>
#include <string>

#include "installer/console/DlgPackages.h"
#include "installer/console/TextDialog.h"

class TextDlgPackages : public DlgPackages, public TextDialog {
public:
    // Writes the text listing of a package list. The listing belongs to the
    // driver's package reporter, above this folder, which plugs itself in
    // here when it is linked in.
    typedef std::function<void(std::ostream&, const cpkgs_t&, Repository*)> listing_t;
    static listing_t& listing();

    TextDlgPackages(const cpkgs_t& packages, Repository* repository) : DlgPackages(packages, repository) {}

    dialog_result_t run() override;
    // The listing in the first pager that works: less (when "less
    // --version" runs), more (when /bin/more is a file), else printed
    // plainly. After more, or without a pager, the user presses Enter before
    // the page comes back. A failure raises error with err_show_pkglist on
    // top.
    void showPackageList();

private:
    void draw();
    void pipeTo(const std::string& command, const std::string& text);
};
