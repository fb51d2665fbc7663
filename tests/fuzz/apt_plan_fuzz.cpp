// Fuzz target for the reader of apt-get's simulated plan: the output arrives
// in pieces of any size (the first byte picks it, and whether the rest comes
// six times over, so that a plan outgrows the part kept in memory), then the
// plan completes an install list. The APT back end lets `error` pass to its
// caller; anything else escaping, a sanitizer report or a leak is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/base/error.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "fuzz_support.h"
#include "installer/install/AptPlan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLog();
    if (size == 0) return 0;
    const unsigned low = data[0] & 0x3f;
    const std::size_t piece = low < 32 ? low + 1 : (low - 31) * 256;
    const int rounds = (data[0] >> 6) == 3 ? 6 : 1;
    const char* text = reinterpret_cast<const char*>(data) + 1;
    const std::size_t length = size - 1;
    // One repository for the process: a fresh one costs more than a plan,
    // and the plan only asks it for removers, which are the same whether
    // made now or for an earlier input.
    static Repository repository;
    AptPlan plan(repository);
    try {
        for (int r = 0; r < rounds; ++r)
            for (std::size_t at = 0; at < length; at += piece) plan.readOutput(text + at, std::min(piece, length - at));
        plan.finishOutput();
        cpkgs_t list;
        std::vector<std::unique_ptr<Package>> keep;
        plan.completeList(list, keep);
        plan.installs();
        plan.removals();
        if (plan.output().size() != static_cast<std::size_t>(rounds) * length) std::abort();
    } catch (const error&) {
    }
    return 0;
}
