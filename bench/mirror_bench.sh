#!/bin/bash
# Mirror throughput over loopback: a source of 2,000 package files (about
# 500 MB in all, each with its MD5 in the build file) plus its catalog and
# APT index, mirrored by the installer's Mirror and fetched by wget from a
# list of the same URLs (one process, connections kept alive), against the
# same test server in the same run. Prints both rates and their ratio as
# JSON lines; exits 1 when the mirror reaches less than 0.9 of wget.
#
#   bench/mirror_bench.sh BENCH_MIRROR_BINARY [FILES] [KIB_PER_FILE] [ROUNDS]
set -euo pipefail

BIN=${1:?usage: $0 path/to/bench_mirror [files] [kib_per_file] [rounds]}
FILES=${2:-2000}
KIB=${3:-256}
ROUNDS=${4:-3}
HERE=$(cd "$(dirname "$0")/.." && pwd)
. "$HERE/bench/http_bench_lib.sh"
bench_workdir mirrorbench

# The source: one product, one release, one Debian build whose components
# list the package files.
/usr/bin/python3 - "$WORK/root" "$FILES" "$KIB" >"$WORK/paths" <<'PY'
import gzip, hashlib, os, sys
root, files, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def put(path, data):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)
    print(path)
put("products.inf3", b'<vendors><vendor><products><product id="p" name="P" reference="p/p.inf3"/>'
    b'</products></vendor></vendors>\n')
put("p/p.inf3", b'<product id="p"><keypackages><keypackage>pkg-0</keypackage></keypackages>'
    b'<release id="R1" name="R1" version="1.0" upgrade_allowed_from="0.1"><build os_name="Linux" '
    b'os_vendor="Debian" os_version="12" os_arch="x86_64" config="deb12/b.inf3"/></release></product>\n')
components = []
per = 100
for c in range(0, files, per):
    entries = []
    for i in range(c, min(c + per, files)):
        data = os.urandom(kib * 1024)
        name = "pkg-%d" % i
        put("p/deb12/dist/%s_1.0-1_amd64.deb" % name, data)
        entries.append('<package name="%s" file="%s_1.0-1_amd64.deb" version="1.0" release="1" arch="amd64" '
                       'md5="%s" buildtime="1" size="%d"/>' % (name, name, hashlib.md5(data).hexdigest(), len(data)))
    components.append('<component name="c%d" description="c%d"><keypackages><keypackage name="pkg-%d"/>'
                      '</keypackages>%s</component>' % (c, c, c, "".join(entries)))
put("p/deb12/b.inf3", ('<build os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64" environment="" '
    'build_dir="dist" apt_source="repo bookworm main"><product id="p"><release id="R1" version="1.0"/></product>'
    '%s</build>\n' % "".join(components)).encode())
# The unsigned index, below the product directory where APT reads it.
put("p/repo/dists/bookworm/main/binary-amd64/Packages.gz", gzip.compress(b"Package: pkg-0\n"))
PY
total=$(du -sb "$WORK/root" | cut -f1)

bench_serve "$WORK/root"
sed "s|^|$URL|" "$WORK/paths" >"$WORK/urls"

rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / 1048576 / s }'; }
best_wget=0
best_ours=0
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b) ? a : b }'; }
for round in $(seq "$ROUNDS"); do
    rm -rf "$WORK/wget" "$WORK/ours"
    start=$(date +%s.%N)
    wget -q -x -nH -P "$WORK/wget" -i "$WORK/urls"
    end=$(date +%s.%N)
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    w=$(rate "$total" "$wall")
    echo "{\"bench\":\"mirror-wget\",\"round\":$round,\"bytes\":$total,\"wall_s\":$wall,\"mib_s\":$w}"
    best_wget=$(max "$best_wget" "$w")

    line=$("$BIN" "${URL}products.inf3" "$WORK/ours" R1 b.inf3 2>/dev/null | tail -n 1)
    echo "${line%\}},\"round\":$round}"
    o=$(sed 's/.*"mib_s":\([0-9.]*\).*/\1/' <<<"$line")
    best_ours=$(max "$best_ours" "$o")
done
diff -r "$WORK/root" "$WORK/ours" >/dev/null || { echo "the mirror differs from the source"; exit 1; }
ratio=$(awk -v a="$best_ours" -v b="$best_wget" 'BEGIN { printf "%.3f", a / b }')
echo "{\"bench\":\"mirror-ratio\",\"files\":$FILES,\"bytes\":$total,\"wget_mib_s\":$best_wget,\"mirror_mib_s\":$best_ours,\"ratio\":$ratio,\"goal\":0.9}"
awk -v r="$ratio" 'BEGIN { exit (r >= 0.9) ? 0 : 1 }' || { echo "mirror below 0.9 of wget"; exit 1; }
