#!/bin/sh
# Builds the test configuration (address and undefined-behaviour sanitizers)
# into ./build-test if needed and runs every test through ctest.
set -e
cd "$(dirname "$0")"
jobs=$(nproc)
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCADRELLE_SANITIZE=ON -DCADRELLE_TESTS=ON
cmake --build build-test -j "$jobs"
cd build-test
ctest --output-on-failure -j "$jobs" "$@"
