#!/bin/bash
# Benchmarks on this machine's Debian package index: loading it (B1, B2),
# resolving real jobs into the installed set (B3) and synthetic worst cases
# (B4), beside apt and libsolv on the same index.
#
#   bench/run_benchmarks.sh [BUILD_DIR]
#
# BUILD_DIR (default: build-bench next to this directory's parent) holds the
# index_bench program (configure with -DCADRELLE_BENCH=ON). Nothing is
# downloaded and nothing on the machine changes: the index is what
# `apt-cache dumpavail` prints from the lists already there, apt runs only
# simulations (`apt-get -s`, no locking, its binary cache kept in the cache
# dir). The run
#   1. saves the index text and converts it and the installed set to package
#      cache records with convert_debian_index.py, only when the index, the
#      dpkg status or the converter changed since the last run (cache dir:
#      $CADRELLE_BENCH_CACHE, else $XDG_CACHE_HOME/cadrelle-bench, else
#      BUILD_DIR/bench-cache);
#   2. runs index_bench (B1, B2, B3, B4), writing its JSON lines to
#      results.jsonl and the B3 plans to plans/;
#   3. times libsolv's deb2solv reading the same index text;
#   4. runs the B3 jobs through `apt-get -s` and libsolv's testsolv
#      (compare_tools.py), into tools.jsonl and plans/;
#   5. prints the B3 comparison, the B4 counters and the ratios beside the
#      goals.
# Without an index (no apt-cache, no lists) it says so and ends with status 0.
# BENCH_REPEAT (default 3) runs each measurement that many times, best taken
# (B4 runs once: its counters are the point). BENCH_SCENARIOS (default
# B1,B2,B3,B4) and BENCH_JOBS (index_bench --jobs) narrow the run.
# BENCH_IMAGES=0 reads the records' text on every run; by default the
# package images of the records are kept in the cache dir (images/), made by
# an unmeasured first read as apt's binary cache is, and read by the runs
# that are measured.
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build-bench}
repeat=${BENCH_REPEAT:-3}
scenarios=${BENCH_SCENARIOS:-B1,B2,B3,B4}
jobs=${BENCH_JOBS:-hello;apache2;postfix dovecot-imapd;default-mysql-server php;texlive-full}
prog=$build/bench/index_bench

if [ -n "${CADRELLE_BENCH_CACHE:-}" ]; then
    cache=$CADRELLE_BENCH_CACHE
elif [ -n "${XDG_CACHE_HOME:-}" ]; then
    cache=$XDG_CACHE_HOME/cadrelle-bench
else
    cache=$build/bench-cache
fi

skip() {
    echo "run_benchmarks: $*: skipped"
    exit 0
}

[ -x "$prog" ] || { echo "run_benchmarks: no $prog; configure with -DCADRELLE_BENCH=ON and build index_bench" >&2; exit 2; }
command -v python3 >/dev/null || skip "no python3"
command -v apt-cache >/dev/null || skip "no apt-cache (not a Debian system)"
mkdir -p "$cache" || exit 2

# 1. The index text, replaced whole, and its conversion when it changed.
avail=$cache/dumpavail.txt
LC_ALL=C apt-cache dumpavail >"$avail.tmp.$$" 2>/dev/null
if [ ! -s "$avail.tmp.$$" ]; then
    rm -f "$avail.tmp.$$"
    skip "the package index is empty (no APT lists on this machine)"
fi
if [ -s "$avail" ] && cmp -s "$avail" "$avail.tmp.$$"; then
    rm -f "$avail.tmp.$$"
else
    mv -f "$avail.tmp.$$" "$avail"
    rm -f "$cache/converted.stamp"
fi
status_file=/var/lib/dpkg/status
if [ ! -e "$cache/converted.stamp" ] || [ ! -s "$cache/index.first.cache" ] ||
    [ "$here/convert_debian_index.py" -nt "$cache/converted.stamp" ] ||
    { [ -e "$status_file" ] && [ "$status_file" -nt "$cache/converted.stamp" ]; }; then
    echo "run_benchmarks: converting the index into $cache"
    python3 "$here/convert_debian_index.py" --out "$cache" --dumpavail "$avail" || exit 2
    touch "$cache/converted.stamp"
fi
[ -s "$cache/index.first.cache" ] || skip "no converted index"
text_bytes=$(stat -c %s "$avail")

arch=$(dpkg --print-architecture 2>/dev/null || echo amd64)

# 2. B1 to B4, one child process per measurement.
results=$cache/results.jsonl
plans=$cache/plans
rm -rf "$plans" && mkdir -p "$plans" || exit 2
image_args=()
if [ "${BENCH_IMAGES:-1}" != 0 ]; then
    mkdir -p -m 0700 "$cache/images" || exit 2
    image_args=(--image-dir "$cache/images")
    # The images of both variants' index and installed set, made (or found
    # current) before anything is measured, by the program that measures:
    # an image is read only by the build that made it.
    "$prog" --dir "$cache" --scenarios B3 --jobs hello --variants first,choice --arch "$arch" \
        "${image_args[@]}" >/dev/null 2>&1
fi
"$prog" --dir "$cache" --repeat "$repeat" --text-bytes "$text_bytes" --scenarios "$scenarios" \
    --jobs "$jobs" --arch "$arch" --plans "$plans" "${image_args[@]}" >"$results.tmp.$$"
status=$?
mv -f "$results.tmp.$$" "$results"
cat "$results"
[ $status -eq 0 ] || echo "run_benchmarks: index_bench ended with status $status" >&2

# 3. libsolv: deb2solv reads the Packages text (-r) into its pool and writes
# the solv file; timed in a child, best of the same number of runs.
libsolv=$cache/libsolv.json
if command -v deb2solv >/dev/null; then
    python3 - "$avail" "$cache/index.solv" "$repeat" >"$libsolv" <<'EOF'
import json, resource, subprocess, sys, time
src, dst, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
best = None
for _ in range(repeat):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    with open(src, "rb") as i, open(dst, "wb") as o:
        rc = subprocess.run(["deb2solv", "-r"], stdin=i, stdout=o).returncode
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if rc != 0:
        print(json.dumps({"scenario": "libsolv-load", "error": "deb2solv status %d" % rc}))
        sys.exit(0)
    if best is None or wall < best["wall_s"]:
        best = {"scenario": "libsolv-load", "tool": "deb2solv -r", "wall_s": round(wall, 6), "cpu_s": round(cpu, 6)}
# the largest peak RSS of any child so far: deb2solv's
best["peak_rss_kb"] = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(json.dumps(best))
EOF
    cat "$libsolv"
else
    echo '{"scenario":"libsolv-load","error":"no deb2solv (libsolv-tools)"}' >"$libsolv"
    cat "$libsolv"
fi

# 4. The B3 jobs through apt-get -s and libsolv's testsolv.
tools=$cache/tools.jsonl
if [[ ",$scenarios," == *,B3,* ]]; then
    python3 "$here/compare_tools.py" --cache "$cache" --dumpavail "$avail" --status "$status_file" \
        --jobs "$jobs" --arch "$arch" --repeat "$repeat" --plans "$plans" >"$tools.tmp.$$"
    mv -f "$tools.tmp.$$" "$tools"
    cat "$tools"
else
    : >"$tools"
fi

# 5. The comparison and the ratios beside the goals.
python3 "$here/report_benchmarks.py" --results "$results" --libsolv-load "$libsolv" --tools "$tools" --plans "$plans"
exit $status
