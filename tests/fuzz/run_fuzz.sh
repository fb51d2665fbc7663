#!/bin/sh
# Runs a libFuzzer target for a bounded time from the seed corpus.
#   run_fuzz.sh BINARY SEED_DIR SECONDS ARTIFACT_DIR [DICTIONARY]
# New inputs go to a scratch corpus; a finding is written to ARTIFACT_DIR
# (kept after the run) and fails the run.
set -e
bin=$1 seeds=$2 seconds=$3 artifacts=$4 dict=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-corpus.XXXXXX")
mkdir -p "$artifacts"
# A fixed seed and a fixed number of runs make the test's outcome the same on
# every machine; the time bound only caps a slow one. Fuzz longer by hand with
# FUZZ_SEED=0 (random) and a larger FUZZ_RUNS.
set -- -seed="${FUZZ_SEED:-1}" -runs="${FUZZ_RUNS:-500000}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$artifacts/"
[ -n "$dict" ] && set -- "$@" -dict="$dict"
rc=0
"$bin" "$@" "$work" "$seeds" || rc=$?
rm -rf "$work"
exit $rc
