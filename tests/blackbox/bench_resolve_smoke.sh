#!/bin/bash
# Smoke run of the resolver benchmarks: one B3 job (hello, else the first
# package of the index) on a 4000-package subset of this machine's Debian
# index that holds the job's dependencies, resolved into an empty system,
# and the B4 cases at small sizes. Checks only that each result line is
# produced and that its counters are sane; no timing is judged. Also checks
# the converter's version form against dpkg's own order. Status 77
# (skipped) when the machine has no package index.
set -u
prog=$1
src=${CADRELLE_SOURCE_DIR:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The converter's version form: its rpm-style order must be dpkg's order.
if command -v dpkg >/dev/null; then
    python3 - "$src/bench/convert_debian_index.py" <<'PY' || exit 1
import importlib.util, itertools, subprocess, sys
spec = importlib.util.spec_from_file_location("conv", sys.argv[1])
conv = importlib.util.module_from_spec(spec)
spec.loader.exec_module(conv)

def segments(a, b):
    # the records' comparison of two version texts: runs of digits or of
    # letters, other characters only separating; numbers beat letters
    def runs(t):
        out, i = [], 0
        while i < len(t):
            if not t[i].isascii() or not t[i].isalnum():
                i += 1
                continue
            j = i
            digit = t[i].isdigit()
            while j < len(t) and t[j].isascii() and t[j].isalnum() and t[j].isdigit() == digit:
                j += 1
            out.append((digit, t[i:j]))
            i = j
        return out
    ra, rb = runs(a), runs(b)
    for (da, xa), (db, xb) in zip(ra, rb):
        if da != db:
            return 1 if da else -1
        if da:
            xa, xb = int(xa), int(xb)
        if xa != xb:
            return -1 if xa < xb else 1
    return (len(ra) > len(rb)) - (len(ra) < len(rb))

def form_cmp(a, b):
    ea, _, va = a.rpartition(":") if ":" in a else ("0", "", a)
    eb, _, vb = b.rpartition(":") if ":" in b else ("0", "", b)
    if int(ea) != int(eb):
        return -1 if int(ea) < int(eb) else 1
    return segments(va, vb)

versions = ["1.0~rc1", "1.0", "1.0a", "1.0+b1", "1.0.1", "1.0-1", "1.0-0", "1.0-~1", "1:0.9", "0:1.0",
            "1.0~", "1.0~~", "1.0+1", "1.0.a", "1.1", "2", "0", "1.0-1~bpo", "1.0-1+deb12u1", "1.0-10",
            "72.1~rc-1~", "72.1-3", "2.36-9+deb12u4", "2.36", "1.0-a", "1.0A", "1.0Z", "1.0z", "1.0-1-1",
            "1.0-1-2", "10:1", "1.2~b~1", "1.2~b", "1.2~a", "3.7.11-0+deb12u1", "2022.20220321.62855-5.1"]
bad = []
for a, b in itertools.combinations(versions, 2):
    lt = subprocess.run(["dpkg", "--compare-versions", a, "lt", b], stderr=subprocess.DEVNULL).returncode == 0
    eq = subprocess.run(["dpkg", "--compare-versions", a, "eq", b], stderr=subprocess.DEVNULL).returncode == 0
    want = 0 if eq else (-1 if lt else 1)
    got = form_cmp(conv.debian_order_form(a), conv.debian_order_form(b))
    if got != want:
        bad.append("%s vs %s: dpkg %d, form %d (%s, %s)" % (a, b, want, got, conv.debian_order_form(a),
                                                            conv.debian_order_form(b)))
    if conv.debian_compare(a, b) != want:
        bad.append("%s vs %s: dpkg %d, debian_compare %d" % (a, b, want, conv.debian_compare(a, b)))
if bad:
    sys.exit("FAIL: version form out of dpkg's order:\n  " + "\n  ".join(bad[:10]))
print("ok: version form keeps dpkg's order")
PY
fi

# The choice variant: a versioned member of an alternative group counts only
# for the versions it accepts, and an unversioned provide meets no versioned
# member.
mkdir -p "$work/alt"
cat >"$work/alt/avail.txt" <<'EOF'
Package: app
Version: 1.0
Depends: dbconfig-mysql | dbconfig-no-thanks | dbconfig-common (<< 2.0.0)

Package: dbconfig-common
Version: 2.0.24

Package: dbconfig-no-thanks
Version: 2.0.24

Package: dbconfig-legacy
Version: 1.0
Provides: dbconfig-common (= 1.9)

Package: dbconfig-any
Version: 1.0
Provides: dbconfig-common
EOF
python3 "$src/bench/convert_debian_index.py" --out "$work/alt" --dumpavail "$work/alt/avail.txt" \
    --status "$work/alt/none" 2>/dev/null || { echo "FAIL: the converter failed"; exit 1; }
python3 - "$work/alt/index.choice.cache" <<'PY' || exit 1
import sys
records = {}
for block in open(sys.argv[1]).read().split("X:\n"):
    lines = block.splitlines()
    name = [l[2:] for l in lines if l.startswith("N:")]
    if name:
        records[name[0]] = lines
alt = [l[2:] for l in records["app"] if l.startswith("R:alt:")]
if len(alt) != 1:
    sys.exit("FAIL: app requires no synthetic name: %s" % records["app"])
alt = alt[0]
def rank(name):
    for l in records[name]:
        if l.startswith("P:" + alt + " = "):
            return l.split(" = ")[1]
    return None
got = {n: rank(n) for n in ("dbconfig-common", "dbconfig-no-thanks", "dbconfig-legacy", "dbconfig-any")}
if got["dbconfig-common"] or got["dbconfig-any"] or not got["dbconfig-no-thanks"] or not got["dbconfig-legacy"]:
    sys.exit("FAIL: providers of %s: %s" % (alt, got))
print("ok: %s is provided only where a member accepts the version" % alt)
PY

command -v apt-cache >/dev/null || { echo "no apt-cache: skipped"; exit 77; }
LC_ALL=C apt-cache dumpavail 2>/dev/null >"$work/all.txt"
[ -s "$work/all.txt" ] || { echo "no package index: skipped"; exit 77; }

# The subset: the job and everything its requirements may name (each
# alternative, each provider of a virtual name), then the first records of
# the index up to 4000, in index order.
job=$(python3 - "$work/all.txt" "$work/avail.txt" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
blocks = [b for b in re.split(r"\n\s*\n", text) if b.strip()]
def field(b, name):
    m = re.search(r"^%s:[ \t]*(.*(?:\n[ \t].*)*)" % name, b, re.M)
    return m.group(1) if m else ""
names = [field(b, "Package").strip() for b in blocks]
providers = {}
for i, b in enumerate(blocks):
    providers.setdefault(names[i], []).append(i)
    for p in re.split(r"[,|]", field(b, "Provides")):
        p = p.strip().split(" ")[0].split(":")[0]
        if p:
            providers.setdefault(p, []).append(i)
job = "hello" if "hello" in providers else names[0]
keep, todo = set(), list(providers[job])
while todo:
    i = todo.pop()
    if i in keep:
        continue
    keep.add(i)
    for f in ("Pre-Depends", "Depends"):
        for alt in re.split(r"[,|]", field(blocks[i], f)):
            n = alt.strip().split(" ")[0].split(":")[0]
            todo.extend(providers.get(n, []))
for i in range(len(blocks)):
    if len(keep) >= 4000:
        break
    keep.add(i)
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write("\n\n".join(blocks[i].strip("\n") for i in sorted(keep)) + "\n")
print(job)
PY
) || { echo "FAIL: cannot make the subset"; exit 1; }
: >"$work/status"
python3 "$src/bench/convert_debian_index.py" --out "$work" --dumpavail "$work/avail.txt" \
    --status "$work/status" 2>"$work/convert.err" || { cat "$work/convert.err"; exit 1; }
stanzas=$(grep -c '^Package:' "$work/avail.txt")

"$prog" --dir "$work" --scenarios B3,B4 --jobs "$job" --variants first,choice --repeat 1 \
    --chain 1-4 --literal-chain 1-3 --fan 10,50 --timeout 60 >"$work/out.json" 2>"$work/err.txt"
rc=$?
cat "$work/out.json" "$work/err.txt"
[ $rc -eq 0 ] || { echo "FAIL: index_bench ended with status $rc"; exit 1; }

python3 - "$work/out.json" "$stanzas" "$job" <<'PY' || exit 1
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
stanzas, job = int(sys.argv[2]), sys.argv[3]
bad = []
def check(ok, what, r):
    if not ok:
        bad.append("%s %s %s: %s" % (r.get("scenario"), r.get("variant", ""), r.get("job"), what))

def sane(r):
    check("error" not in r or "packages" in r, "measured (%s)" % r.get("error"), r)
    if "packages" not in r:
        return False
    check(r["resolved"] is True, "resolved (%s)" % r.get("error"), r)
    check(r["passes"] >= 1 and 0 <= r["restarts"] < r["passes"], "passes and restarts", r)
    check(len(r["choices"]) == 5 and r["choices"][0] >= 1 and min(r["choices"]) >= 0, "choices by level", r)
    check(r["trials"] >= 0 and r["trials_reused"] >= 0, "trial counters", r)
    check(0 <= r["deferred_max"] <= r["choices"][0], "deferred maximum within the choices", r)
    check(0 <= r["blacklist"] <= r["packages"], "blacklist within the packages", r)
    check(1 <= r["plan_size"] <= r["final_list"] <= r["packages"], "plan within the list within the packages", r)
    check(r["plan_size"] == r["plan_install"] + r["plan_upgrade"] + r["plan_remove"], "plan counts add up", r)
    check(r["wall_s"] > 0 and r["wall_resolve_s"] >= 0 and r["cpu_s"] >= 0, "times measured", r)
    check(r["peak_rss_kb"] > 0, "peak RSS measured", r)
    return True

b3 = [r for r in rows if r.get("scenario") == "B3"]
if sorted(r.get("variant") for r in b3) != ["choice", "first"]:
    bad.append("expected one B3 line per variant, got %d" % len(b3))
for r in b3:
    if sane(r):
        check(r["packages"] == stanzas, "every package of the subset read (%d of %d)" % (r["packages"], stanzas), r)
        check(r["installed"] == 0 and r["plan_upgrade"] == 0 and r["plan_remove"] == 0, "empty system", r)
        check(r["plan_install"] == r["final_list"], "every listed package is to be installed", r)
chain = {r["size"]: r for r in rows if r.get("scenario") == "B4-chain"}
literal = {r["size"]: r for r in rows if r.get("scenario") == "B4-chain-literal"}
fan = {r["size"]: r for r in rows if r.get("scenario") == "B4-fan"}
if sorted(chain) != [1, 2, 3, 4] or sorted(literal) != [1, 2, 3] or sorted(fan) != [10, 50]:
    bad.append("B4 lines: chain %s, literal %s, fan %s" % (sorted(chain), sorted(literal), sorted(fan)))
for k, r in sorted(chain.items()) + sorted(literal.items()):
    if sane(r):
        check(r["final_list"] == k + 2, "top, one provider per link and the leaf listed", r)
        check(r["packages"] == 2 * k + 2, "every synthetic package read", r)
for k, r in literal.items():
    if k in chain and "packages" in r and "packages" in chain[k]:
        check(r["trials"] >= chain[k]["trials"], "reusing outcomes never runs more trials", r)
for n, r in fan.items():
    if sane(r):
        check(r["final_list"] == 4, "top, hub and the one clear provider with its package listed", r)
if bad:
    sys.exit("FAIL: " + "\n  ".join(bad))
print("ok: %s resolved in both variants on %d packages; B4 sane" % (job, stanzas))
PY

# A job whose package is installed in the very version on offer is no
# upgrade: its plan holds no upgrade line for it.
mkdir -p "$work/inst"
python3 - "$work/avail.txt" "$job" >"$work/inst/status" <<'PY'
import re, sys
for b in re.split(r"\n\s*\n", open(sys.argv[1], encoding="utf-8", errors="replace").read()):
    if re.search(r"^Package: %s$" % re.escape(sys.argv[2]), b, re.M):
        print(b.strip("\n") + "\nStatus: install ok installed\n")
        break
PY
python3 "$src/bench/convert_debian_index.py" --out "$work/inst" --dumpavail "$work/avail.txt" \
    --status "$work/inst/status" --no-files 2>/dev/null || { echo "FAIL: cannot convert the installed job"; exit 1; }
mkdir -p "$work/inst/plans"
"$prog" --dir "$work/inst" --scenarios B3 --jobs "$job" --variants first --repeat 1 --timeout 60 \
    --plans "$work/inst/plans" >"$work/inst.json" 2>/dev/null || { echo "FAIL: index_bench on the installed job"; exit 1; }
python3 - "$work/inst.json" "$job" "$work/inst/plans" <<'PY' || exit 1
import glob, json, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
b3 = [r for r in rows if r.get("scenario") == "B3"]
if len(b3) != 1 or b3[0].get("installed") != 1 or b3[0].get("resolved") is not True:
    sys.exit("FAIL: installed job: %s" % b3)
plan = "".join(open(f).read() for f in glob.glob(sys.argv[3] + "/*.plan"))
if b3[0]["plan_upgrade"] != 0 or ("upgrade %s\n" % sys.argv[2]) in plan:
    sys.exit("FAIL: %s installed in the same version counts as an upgrade: %s" % (sys.argv[2], b3[0]))
print("ok: %s installed in the same version is no upgrade" % sys.argv[2])
PY
