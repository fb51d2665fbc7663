#!/bin/bash
# Index benchmarks on this machine's Debian package index, beside libsolv's
# load of the same index.
#
#   bench/run_benchmarks.sh [BUILD_DIR]
#
# BUILD_DIR (default: build-bench next to this directory's parent) holds the
# index_bench program (configure with -DCADRELLE_BENCH=ON). Nothing is
# downloaded: the index is what `apt-cache dumpavail` prints from the lists
# already on the machine. The run
#   1. saves the index text and converts it to package cache records with
#      convert_debian_index.py, only when the index changed since the last
#      run (cache dir: $CADRELLE_BENCH_CACHE, else $XDG_CACHE_HOME/cadrelle-bench,
#      else BUILD_DIR/bench-cache);
#   2. runs index_bench (B1, B2), writing its JSON lines to results.jsonl;
#   3. times libsolv's deb2solv reading the same index text;
#   4. prints the ratios beside the goals.
# Without an index (no apt-cache, no lists) it says so and ends with status 0.
# BENCH_REPEAT (default 3) runs each measurement that many times, best taken.
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build-bench}
repeat=${BENCH_REPEAT:-3}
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
if [ ! -e "$cache/converted.stamp" ] || [ ! -s "$cache/index.first.cache" ] ||
    [ "$here/convert_debian_index.py" -nt "$cache/converted.stamp" ]; then
    echo "run_benchmarks: converting the index into $cache"
    python3 "$here/convert_debian_index.py" --out "$cache" --dumpavail "$avail" || exit 2
    touch "$cache/converted.stamp"
fi
[ -s "$cache/index.first.cache" ] || skip "no converted index"
text_bytes=$(stat -c %s "$avail")

# 2. B1 and B2 (B3 and B4, the resolver jobs, join here once built).
results=$cache/results.jsonl
"$prog" --dir "$cache" --repeat "$repeat" --text-bytes "$text_bytes" >"$results.tmp.$$"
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

# 4. Ratios beside the goals.
python3 - "$results" "$libsolv" <<'EOF'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
solv = json.loads(open(sys.argv[2]).read() or "{}")
b1 = [r for r in rows if r.get("scenario") == "B1" and r.get("input") == "index.first.cache" and "wall_s" in r]
growth = [r for r in rows if r.get("scenario") == "B2-growth"]
def line(name, value, goal, ok):
    print("  %-48s %-12s goal %-10s %s" % (name, value, goal, "met" if ok else "MISSED"))
print("goals (one run; ours = index.first.cache, load + every cache):")
if b1:
    r = b1[0]
    if "wall_s" in solv:
        q = r["wall_s"] / solv["wall_s"]
        line("load time, ours / libsolv", "%.2f" % q, "<= 2", q <= 2)
        qc = r["cpu_s"] / max(solv["cpu_s"], 1e-9)
        line("load CPU time, ours / libsolv", "%.2f" % qc, "<= 2", qc <= 2)
    else:
        print("  load time ratio: no libsolv figure (%s)" % solv.get("error", "?"))
    q = r["peak_rss_kb"] * 1024.0 / r["index_text_bytes"]
    line("peak RSS / index text (apt-cache dumpavail)", "%.2f" % q, "< 4", q < 4)
    q = r["peak_rss_kb"] * 1024.0 / r["cache_text_bytes"]
    print("  %-48s %-12s (records text, for reference)" % ("peak RSS / converted records text", "%.2f" % q))
else:
    print("  no B1 result")
if growth:
    g = growth[0]
    line("growth exponent (wall)", "%.3f" % g["growth_exponent_wall"], "<= 1.15", g["growth_exponent_wall"] <= 1.15)
    line("growth exponent (CPU)", "%.3f" % g["growth_exponent_cpu"], "<= 1.15", g["growth_exponent_cpu"] <= 1.15)
EOF
exit $status
