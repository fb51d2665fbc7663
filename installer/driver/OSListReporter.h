#pragma once
// The operating systems for which the selected releases have builds, one
// line per build (text only).
#include <iosfwd>

#include "common/base/checked_pointer.h"
#include "installer/driver/Reporter.h"

class BuildManager;

class OSListReporter : public Reporter {
public:
    explicit OSListReporter(const BuildManager* catalog);
    ~OSListReporter() override;

    // Raises a user error in XML output mode, which this listing has no
    // form for.
    std::ostream& put(std::ostream& os) const override;

private:
    checked_pointer<const BuildManager> catalog_;
};
