#!/bin/bash
# Throughput of a 200 MiB download over loopback: the installer's downloader
# (with its progress values observed) side by side with the curl command
# line, against the same test server in the same run. Prints both rates and
# their ratio; exits 1 when the downloader reaches less than 0.9 of curl.
#
#   bench/download_bench.sh BENCH_DOWNLOAD_BINARY [SIZE_MIB] [ROUNDS]
set -euo pipefail

BIN=${1:?usage: $0 path/to/bench_download [size_mib] [rounds]}
SIZE=${2:-200}
ROUNDS=${3:-5}
HERE=$(cd "$(dirname "$0")/.." && pwd)
. "$HERE/bench/http_bench_lib.sh"
bench_workdir dlbench

mkdir -p "$WORK/root" "$WORK/out"
head -c "$((SIZE * 1024 * 1024))" /dev/urandom > "$WORK/root/big.bin"
bench_serve "$WORK/root"

best_curl=0
best_ours=0
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b) ? a : b }'; }
for round in $(seq "$ROUNDS"); do
    rm -f "$WORK/out/"*
    rate=$(curl -s -o "$WORK/out/curl.bin" -w '%{speed_download}' "${URL}big.bin" |
           awk '{ printf "%.1f", $1 / 1048576 }')
    best_curl=$(max "$best_curl" "$rate")
    rm -f "$WORK/out/"*
    read -r ours updates < <("$BIN" "$URL" big.bin "$WORK/out/big.bin")
    best_ours=$(max "$best_ours" "$ours")
    echo "round $round: curl $rate MiB/s, downloader $ours MiB/s ($updates progress updates)"
done
cmp -s "$WORK/root/big.bin" "$WORK/out/big.bin" || { echo "fetched file differs"; exit 1; }
ratio=$(awk -v a="$best_ours" -v b="$best_curl" 'BEGIN { printf "%.3f", a / b }')
echo "best of $ROUNDS, ${SIZE} MiB: curl $best_curl MiB/s, downloader $best_ours MiB/s, ratio $ratio"
awk -v r="$ratio" 'BEGIN { exit (r >= 0.9) ? 0 : 1 }' || { echo "downloader below 0.9 of curl"; exit 1; }
