#pragma once
// What the objects of a run take from the options, as plain values. A
// driver builds them once from Options (runSettings, the one place that
// reads the options for them) and hands them down through RunObjects; the
// classes below the drivers never read Options themselves, and the tests
// build a value instead of changing the process's options.
class Options;

namespace driver {

struct RunSettings {
    // --skip-cleanup: the temporary repository configuration and the
    // system-package cache stay after the run.
    bool skipCleanup = false;
    // --skip-components-check: no pre- or post-installation examination.
    bool skipComponentsCheck = false;
};

RunSettings runSettings(const Options& options);

}  // namespace driver
