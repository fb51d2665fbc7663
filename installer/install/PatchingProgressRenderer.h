#pragma once
// The console line of a patch run: "Patching file (3 of 7) /path", rewritten
// in place and kept in the log file, then "All patches were applied." once
// the counter reaches a set total.
//
// The watched counter's text is the line's format: its two "%s" take the
// counter's value and total, "%%" stands for one percent sign. The patch
// items write it (a shell item doubles the percent signs of its command).
// Held by shared pointers; used by the patching thread only.
#include <memory>

#include "installer/download/ProgressValue.h"

class PatchingProgressRenderer : public ProgressValueObserver,
                                 public std::enable_shared_from_this<PatchingProgressRenderer> {
public:
    typedef std::shared_ptr<ProgressValue<unsigned long>> progress_ptr;

    static std::shared_ptr<PatchingProgressRenderer> create();
    ~PatchingProgressRenderer() override = default;

    // Watches the counter (once, however often attached) and draws.
    void attach(const progress_ptr& value);
    void render();
    void update() override { render(); }

private:
    PatchingProgressRenderer() = default;

    progress_ptr value_;
};
