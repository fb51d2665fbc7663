/*
 * Times string interning over a repeating cycle of 50,000 names.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "common/base/Regexp.h"

static void BM_InternPackageNames(benchmark::State& state) {
    int i = 0;
    // Building each name is timed too.
    for (auto _ : state) benchmark::DoNotOptimize(StringPool::intern("lib-package-" + std::to_string(i++ % 50000)));
}
BENCHMARK(BM_InternPackageNames);
