// The run's settings from the options: the one place where the drivers
// turn Options into the values the objects below them take.
#include "installer/driver/RunSettings.h"

#include "installer/options/Options.h"

namespace driver {

RunSettings runSettings(const Options& o) {
    RunSettings s;
    s.skipCleanup = o.skipCleanup;
    s.skipComponentsCheck = o.skipComponentsCheck;
    return s;
}

}  // namespace driver
