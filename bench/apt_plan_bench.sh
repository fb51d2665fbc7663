#!/bin/bash
# The APT back end's simulation: the plan reader on a synthetic plan of
# 50,000 lines, then one real "apt-get --just-print" of a package that needs
# every other package of a generated index (5,000 packages by default) through
# the back end, beside the same apt-get command alone. Runs inside the private
# namespaces of tests/nsrun.sh: the index, the sources and apt's lists are
# the namespace's own. Exits 1 when a goal is missed.
#
#   bench/apt_plan_bench.sh APT_PLAN_BENCH_BINARY [PACKAGES] [ROUNDS]
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" != --inside ]; then
    exec "$HERE/tests/nsrun.sh" /bin/bash "$HERE/bench/apt_plan_bench.sh" --inside "$@"
fi
shift
BIN=${1:?usage: $0 path/to/apt_plan_bench [packages] [rounds]}
N=${2:-5000}
ROUNDS=${3:-5}
WORK=$(mktemp -d /tmp/cadrelle-aptbench.XXXXXX)
chmod 755 "$WORK"  # apt reads the index as its own unprivileged user

status=0
"$BIN" parse 50000 "$WORK" || status=1

# A simulation reads only the index: no package files are made.
index=$WORK/repo/dists/bench/main/binary-amd64
mkdir -p "$index"
awk -v n="$N" 'BEGIN {
    deps = ""
    for (i = 1; i < n; i++) deps = deps (i > 1 ? ", " : "") sprintf("bench-%05d", i)
    printf "Package: bench-top\nVersion: 1.0-1\nArchitecture: all\nMaintainer: Bench <bench@example.invalid>\n"
    printf "Depends: %s\nFilename: pool/bench-top_1.0-1_all.deb\nSize: 1000\nDescription: bench\n\n", deps
    for (i = 1; i < n; i++) {
        printf "Package: bench-%05d\nVersion: 1.%d-1\nArchitecture: all\nMaintainer: Bench <bench@example.invalid>\n", i, i
        printf "Filename: pool/bench-%05d_1.%d-1_all.deb\nSize: 1000\nDescription: bench\n\n", i, i
    }
}' > "$index/Packages"
(
    cd "$WORK/repo/dists/bench"
    {
        echo "Origin: Bench"
        echo "Suite: bench"
        echo "Codename: bench"
        echo "Date: $(LC_ALL=C date -Ru)"
        echo "Architectures: amd64"
        echo "Components: main"
        echo "SHA256:"
        echo " $(sha256sum main/binary-amd64/Packages | cut -d' ' -f1) $(wc -c < main/binary-amd64/Packages) main/binary-amd64/Packages"
    } > Release
)
rm -rf /etc/apt/sources.list.d/* /var/lib/apt/lists/*
echo "deb [trusted=yes] file://$WORK/repo bench main" > /etc/apt/sources.list
apt-get update -qq >/dev/null
"$BIN" simulate "$ROUNDS" "$WORK" || status=1
exit $status
