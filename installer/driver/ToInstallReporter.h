#pragma once
// The plain-text summary of a run for the error report: the selected and
// installed releases with their update modes, then every component with its
// request, its mark, its action and its versions. It is written while a run
// fails, so a release or component that cannot answer gets a line with the
// reason instead of stopping the summary.
#include <iosfwd>

#include "common/base/checked_pointer.h"
#include "installer/driver/Reporter.h"

class BuildManager;
class ComponentManager;

class ToInstallReporter : public Reporter {
public:
    ToInstallReporter(const BuildManager* catalog, const ComponentManager* components);
    ~ToInstallReporter() override;

    // Text, whatever the output mode.
    std::ostream& put(std::ostream& os) const override;

private:
    checked_pointer<const BuildManager> catalog_;
    checked_pointer<const ComponentManager> components_;
};
