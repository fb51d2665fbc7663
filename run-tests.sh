#!/bin/sh
# Builds the test configuration (address and undefined-behaviour sanitizers)
# into ./build-test if needed and runs every test through ctest; CADRELLE_JOBS
# sets the parallel jobs (the number of processors by default).
set -e
cd "$(dirname "$0")"
jobs=${CADRELLE_JOBS:-$(nproc)}
# -O1 with line tables only: sanitizer reports keep file and line, and the
# build stays quick on small machines.
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCADRELLE_SANITIZE=ON -DCADRELLE_TESTS=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
cmake --build build-test -j "$jobs"
cd build-test
ctest --output-on-failure -j "$jobs" "$@"
