#!/bin/bash
# Smoke run of the installation benchmarks (bench/install_bench.py --smoke):
# a product of 4 packages installed by the installer and by apt-get, and dry
# runs of 10 and 20 components over 1,000 installed packages, each on a fresh
# system. The benchmark itself checks that every package got installed or
# planned; here its summary lines must be there. No timing is judged.
set -u
src=${CADRELLE_SOURCE_DIR:?}
cadrelle=${CADRELLE:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$src/bench/install_bench.py" "$cadrelle" --smoke >"$work/out.jsonl" 2>"$work/err.txt"
rc=$?
cat "$work/out.jsonl" "$work/err.txt"
[ $rc -eq 77 ] && exit 77
[ $rc -eq 0 ] || { echo "FAIL: install_bench.py --smoke ended with status $rc"; exit 1; }

python3 - "$work/out.jsonl" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.startswith("{")]
summary = {l["bench"]: l for l in lines if l.get("bench") in ("install-ratio", "dry-run-growth")}
if set(summary) != {"install-ratio", "dry-run-growth"}:
    sys.exit("FAIL: summary lines missing: %s" % sorted(summary))
i1, i2 = summary["install-ratio"], summary["dry-run-growth"]
if not (i1["packages"] == 4 and i1["cadrelle_s"] > 0 and i1["apt_s"] > 0):
    sys.exit("FAIL: install summary: %r" % i1)
if i2["sizes"] != [10, 20] or len(i2["cadrelle_s"]) != 2 or not all(t > 0 for t in i2["own_s"]):
    sys.exit("FAIL: dry-run summary: %r" % i2)
profiles = [l for l in lines if l.get("profile")]
if not profiles or not all(l["tools"].get("apt-get", {}).get("calls", 0) >= 1 for l in profiles):
    sys.exit("FAIL: the profiled runs saw no apt-get call: %r" % profiles)
# The per-call list holds the same calls as the per-tool counts.
for l in profiles:
    counted = {t: sum(1 for c in l["calls"] if c[0] == t) for t in l["tools"]}
    if counted != {t: v["calls"] for t, v in l["tools"].items()}:
        sys.exit("FAIL: the per-call list disagrees with the tools' counts: %r" % l)
# The installer process's own CPU is read from /proc before it is reaped; a
# zero would mean the reading failed, not a fast run.
runs = [l for l in lines if l.get("tool") == "cadrelle"]
if not runs or not all(l.get("process_cpu_s", 0) > 0 and l["process_cpu_s"] <= l["cpu_s"] for l in runs):
    sys.exit("FAIL: the installer's own CPU time is missing or above its whole tree's: %r" % runs)
print("ok")
PY
