#!/bin/bash
# Smoke run of the index benchmark on the first 4000 packages of this
# machine's Debian index: the benchmark must produce its JSON line and its
# counters must be sane. No timing is judged here. Status 77 (skipped) when
# the machine has no package index.
set -u
prog=$1
src=${CADRELLE_SOURCE_DIR:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v apt-cache >/dev/null || { echo "no apt-cache: skipped"; exit 77; }
LC_ALL=C apt-cache dumpavail 2>/dev/null | awk 'BEGIN { RS = ""; ORS = "\n\n" } NR <= 4000' >"$work/avail.txt"
[ -s "$work/avail.txt" ] || { echo "no package index: skipped"; exit 77; }
: >"$work/status"
python3 "$src/bench/convert_debian_index.py" --out "$work" --dumpavail "$work/avail.txt" \
    --status "$work/status" 2>"$work/convert.err" || { cat "$work/convert.err"; exit 1; }
stanzas=$(grep -c '^Package:' "$work/avail.txt")

"$prog" --smoke --dir "$work" --subsets 4000 >"$work/out.json" 2>"$work/err.txt"
rc=$?
cat "$work/out.json" "$work/err.txt"
[ $rc -eq 0 ] || { echo "FAIL: index_bench --smoke ended with status $rc"; exit 1; }

# Bad input ends with a usage or input status and a message, not a crash.
for args in "--subsets 4000,x" "--chain 5-2" "--smoke --work $work/missing"; do
    # shellcheck disable=SC2086
    "$prog" --dir "$work" $args >/dev/null 2>"$work/bad.txt"
    rc=$?
    [ $rc -eq 2 ] && grep -q "^index_bench: " "$work/bad.txt" ||
        { cat "$work/bad.txt"; echo "FAIL: index_bench $args ended with status $rc"; exit 1; }
done

python3 - "$work/out.json" "$stanzas" <<'PY'
import json, sys
lines = [l for l in open(sys.argv[1]) if l.strip()]
if len(lines) != 1:
    sys.exit("FAIL: expected one JSON line, got %d" % len(lines))
r = json.loads(lines[0])
stanzas = int(sys.argv[2])
checks = [
    (r.get("scenario") == "smoke", "scenario named"),
    (r.get("packages") == stanzas, "every package of the subset read (%s of %d)" % (r.get("packages"), stanzas)),
    (r.get("provides", 0) >= r.get("packages", 1), "every package provides itself"),
    (0 < r.get("requires_links", 0), "requirements linked to providers"),
    (0 <= r.get("unresolved", -1) <= r.get("packages", 0), "unresolved entries bounded by the packages"),
    (r.get("wall_s", 0) > 0 and r.get("cpu_s", -1) >= 0, "times measured"),
    (r.get("peak_rss_kb", 0) > 0, "peak RSS measured"),
    (r.get("cache_text_bytes", 0) > 0, "records text measured"),
]
bad = [what for ok, what in checks if not ok]
if bad:
    sys.exit("FAIL: " + "; ".join(bad))
print("ok: %d packages, %d provides" % (r["packages"], r["provides"]))
PY
