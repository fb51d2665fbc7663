#!/usr/bin/env python3
"""Records what the resolver decides on the benchmark jobs, and compares two
such records: a change to the package model or the repository must leave
every decision as it was.

  compare_plans.py record BUILD_DIR CACHE_DIR OUT_DIR [IMAGE_DIR]
  compare_plans.py compare BEFORE_DIR AFTER_DIR

record runs BUILD_DIR/bench/index_bench once on the converted index in
CACHE_DIR (made by bench/run_benchmarks.sh) for B1, B3 and B4, writing its
JSON lines to OUT_DIR/results.jsonl and, per resolving job, the plan
(B3-*.plan) and everything the resolution decided (*.list: counters, the
final list in order, the blacklist with its reasons, the problem reports and
the digests of the repository's relations). With IMAGE_DIR the records are
read through their package images kept there (made on the first read).

compare checks that both directories hold the same files with the same
contents, and that the B1 lines agree on every count (packages, provides,
requirements, conflicts, obsoletes, unresolved, requirement links) and on
the digest of every relation's answers. It
prints each difference with the first lines that differ and ends with
status 1 when there is one, 0 when all agree.
"""
import difflib
import json
import os
import subprocess
import sys

COUNTS = ("packages", "provides", "requires", "conflicts", "obsoletes", "unresolved", "requires_links", "relations")


def record(build, cache, out, images=None):
    prog = os.path.join(build, "bench", "index_bench")
    if not os.access(prog, os.X_OK):
        sys.exit("compare_plans: no %s (configure with -DCADRELLE_BENCH=ON)" % prog)
    os.makedirs(out, exist_ok=True)
    for name in os.listdir(out):
        if name.endswith((".plan", ".list")) or name == "results.jsonl":
            os.remove(os.path.join(out, name))
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    with open(os.path.join(out, "results.jsonl"), "w") as results:
        rc = subprocess.run([prog, "--dir", cache, "--work", out, "--scenarios", "B1,B3,B4", "--repeat", "1",
                             "--arch", arch or "amd64", "--plans", out] + (["--image-dir", images] if images else []),
                            stdout=results).returncode
    # The synthetic inputs written beside the plans are not part of them.
    for name in os.listdir(out):
        if name.startswith("b4-") and name.endswith(".cache"):
            os.remove(os.path.join(out, name))
    print("compare_plans: recorded %d plan files in %s (index_bench status %d)"
          % (len([n for n in os.listdir(out) if n.endswith((".plan", ".list"))]), out, rc))
    return 0 if rc == 0 else 1


def b1_counts(path):
    counts = {}
    if not os.path.exists(path):
        return counts
    with open(path) as f:
        for line in f:
            if not line.startswith("{"):
                continue
            row = json.loads(line)
            if row.get("scenario") == "B1" and "packages" in row:
                counts[row["input"]] = {k: row.get(k) for k in COUNTS}
    return counts


def compare(before, after):
    differences = 0
    names = lambda d: {n for n in os.listdir(d) if n.endswith((".plan", ".list"))}
    a, b = names(before), names(after)
    for n in sorted(a ^ b):
        print("only in %s: %s" % (before if n in a else after, n))
        differences += 1
    for n in sorted(a & b):
        with open(os.path.join(before, n)) as f:
            x = f.read().splitlines()
        with open(os.path.join(after, n)) as f:
            y = f.read().splitlines()
        if x != y:
            differences += 1
            print("differs: %s" % n)
            for line in list(difflib.unified_diff(x, y, before, after, lineterm="", n=1))[:12]:
                print("    " + line)
    ca, cb = b1_counts(os.path.join(before, "results.jsonl")), b1_counts(os.path.join(after, "results.jsonl"))
    for inp in sorted(set(ca) | set(cb)):
        if ca.get(inp) != cb.get(inp):
            differences += 1
            print("B1 counts differ for %s: %s / %s" % (inp, ca.get(inp), cb.get(inp)))
    print("compare_plans: %d files and %d B1 inputs compared, %d differences"
          % (len(a & b), len(set(ca) & set(cb)), differences))
    return 1 if differences else 0


def main(argv):
    if len(argv) in (5, 6) and argv[1] == "record":
        return record(argv[2], argv[3], argv[4], argv[5] if len(argv) == 6 else None)
    if len(argv) == 4 and argv[1] == "compare":
        return compare(argv[2], argv[3])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
