#pragma once
// The narrow receiver of per-package progress: the steps that handle single
// packages (scheduling, downloading, installing) report into it without
// knowing who shows the figures.
#include <string>

class PackagesProgress {
public:
    virtual ~PackagesProgress() {}
    virtual void start() = 0;
    // stage: 0 registered, 1 downloaded, 3 done, -10000 failed.
    virtual void set_progress(int stage, const std::string& package) = 0;
};
