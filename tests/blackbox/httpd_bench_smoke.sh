#!/bin/bash
# Smoke run of the server benchmark (bench/httpd_bench.py --smoke): the web
# interface's test host and nginx, one short round. Only the lines are
# checked: every measurement ran, those with one connection completed
# requests (the sanitizer build of the host may complete none in a second
# with 64 clients handshaking at once on a loaded machine), no reply was an
# error, and the ratio and goal lines are there. No time is judged.
set -u
src=${CADRELLE_SOURCE_DIR:?}
host=${1:?the test host}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$src/bench/httpd_bench.py" --smoke "$host" >"$work/out.jsonl" 2>"$work/err.txt"
rc=$?
cat "$work/out.jsonl" "$work/err.txt"
[ $rc -eq 77 ] && exit 77
[ $rc -eq 0 ] || { echo "FAIL: httpd_bench.py --smoke ended with status $rc"; exit 1; }

python3 - "$work/out.jsonl" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.startswith("{")]
runs = [l for l in lines if l["bench"] == "httpd"]
if len(runs) != 2 * 3 * 3:
    sys.exit("FAIL: %d measurements, not 18" % len(runs))
for r in runs:
    if r["non_2xx"] != 0 or (r["connections"] == 1 and r["requests"] <= 0):
        sys.exit("FAIL: a measurement without good replies: %r" % r)
ratios = [l for l in lines if l["bench"] == "httpd-ratio"]
if len(ratios) != 6 or not all("rps_ratio" in l and "p99_ratio" in l for l in ratios):
    sys.exit("FAIL: ratio lines: %r" % ratios)
if not [l for l in lines if l["bench"] == "httpd-goals"]:
    sys.exit("FAIL: no goals line")
print("ok")
PY
