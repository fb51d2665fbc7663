#!/bin/bash
# Group-by-group installation (G1) beside rpm: the group search of the RPM
# back end (install_groups_bench) on lists of 50, 200 and 500 packages in
# four shapes over 3,000 installed ones, and rpm -U of the same packages,
# built with rpmbuild, in one transaction into a private root whose database
# holds the 3,000. Nothing outside the scratch directory changes.
#
#   bench/install_groups_bench.sh [BUILD_DIR]
#
# BUILD_DIR (default: build-bench next to this directory's parent) holds the
# install_groups_bench program (configure with -DCADRELLE_BENCH=ON). Prints
# the JSON lines of both, then per shape the ratio of the search's time to
# rpm's at 500 packages (goal: at most 2) and the growth exponent of the
# search's time from 50 to 500 packages beside that of n log n (goal: not
# above it). BENCH_SIZES and BENCH_SHAPES narrow the run.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build-bench}
prog=$build/bench/install_groups_bench
sizes=${BENCH_SIZES:-50,200,500}
shapes=${BENCH_SHAPES:-chain,leaves,cycle2,cycle10}
installed=3000
for tool in rpm rpmbuild; do
    command -v $tool >/dev/null || { echo "$tool is not installed: nothing to compare with"; exit 0; }
done
[ -x "$prog" ] || { echo "no $prog: build it with -DCADRELLE_BENCH=ON"; exit 1; }

work=$(mktemp -d /tmp/install_groups_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists"

"$prog" --installed $installed --sizes "$sizes" --shapes "$shapes" --records "$work/lists" --plain \
    | tee "$work/search.jsonl"

# One spec per package set, every package a subpackage without files: one
# rpmbuild run builds them all.
spec() {  # name, then lines "pkg requires..." on stdin
    local name=$1
    {
        printf 'Name: %s\nVersion: 1.0\nRelease: 1\nSummary: bench\nLicense: none\n' "$name"
        printf 'BuildArch: noarch\nAutoReqProv: no\n%%description\nbench\n'
        while read -r pkg reqs; do
            printf '%%package -n %s\nSummary: bench\n' "$pkg"
            for r in $reqs; do printf 'Requires: %s\n' "$r"; done
            printf '%%description -n %s\nbench\n%%files -n %s\n' "$pkg" "$pkg"
        done
    } >"$work/$name.spec"
    rpmbuild -bb --quiet --define "_topdir $work/top" --define "_rpmdir $work/rpms/$name" \
        --define '_build_id_links none' "$work/$name.spec" >"$work/$name.build.log" 2>&1
}

seq 0 $((installed - 1)) | sed 's/^/base/' | spec base
mkdir -p "$work/base-root"
rpm --root "$work/base-root" --dbpath /var/lib/rpm -U --nodeps "$work"/rpms/base/noarch/*.rpm 2>/dev/null

now() { date +%s.%N; }
: >"$work/rpm.jsonl"
for shape in ${shapes//,/ }; do
    for n in ${sizes//,/ }; do
        spec "$shape-$n" <"$work/lists/$shape-$n.list"
        rm -rf "$work/root" && cp -a "$work/base-root" "$work/root"
        start=$(now)
        rpm --root "$work/root" --dbpath /var/lib/rpm -U "$work/rpms/$shape-$n"/noarch/*.rpm 2>/dev/null
        end=$(now)
        count=$(rpm --root "$work/root" --dbpath /var/lib/rpm -qa | wc -l)
        printf '{"bench": "rpm_U", "shape": "%s", "packages": %d, "installed_after": %d, "wall_s": %.4f}\n' \
            "$shape" "$n" "$count" "$(echo "$end - $start" | bc -l)" | tee -a "$work/rpm.jsonl"
    done
done

python3 - "$work/search.jsonl" "$work/rpm.jsonl" <<'EOF'
import json, math, sys
search = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
rpm = {(r["shape"], r["packages"]): r["wall_s"] for r in map(json.loads, filter(str.strip, open(sys.argv[2])))}
kept = {(s["shape"], s["packages"]): s for s in search if s["search"] == "kept"}
sizes = sorted({n for _, n in kept})
lo, hi = sizes[0], sizes[-1]
nlogn = math.log(hi * math.log(hi) / (lo * math.log(lo))) / math.log(hi / lo)
for shape in sorted({s for s, _ in kept}):
    t_hi, t_lo = kept[(shape, hi)]["wall_s"], kept[(shape, lo)]["wall_s"]
    growth = math.log(t_hi / t_lo) / math.log(hi / lo)
    print(json.dumps({"bench": "G1", "shape": shape, "packages": hi,
                      "search_over_rpm": round(t_hi / rpm[(shape, hi)], 3), "goal_ratio": 2,
                      "growth_exponent": round(growth, 3), "nlogn_exponent": round(nlogn, 3),
                      "resolvers": kept[(shape, hi)]["resolvers"]}))
EOF
