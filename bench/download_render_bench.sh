#!/bin/bash
# The console download line's cost: a large download over loopback (1 GiB by
# default) through the installer's downloader, alternately without and with
# the download line attached, against the same test server in the same run.
# Prints each measurement as a JSON line, then the best throughput of each
# mode, their ratio and what the drawing wrote (console redraws, log lines);
# exits 1 when the drawing run reaches less than 0.95 of the plain one.
#
#   bench/download_render_bench.sh BENCH_DOWNLOAD_RENDER_BINARY [SIZE_MIB] [ROUNDS]
set -euo pipefail

BIN=${1:?usage: $0 path/to/bench_download_render [size_mib] [rounds]}
SIZE=${2:-1024}
ROUNDS=${3:-3}
HERE=$(cd "$(dirname "$0")/.." && pwd)
. "$HERE/bench/http_bench_lib.sh"
bench_workdir renderbench

mkdir -p "$WORK/root" "$WORK/out"
head -c "$((SIZE * 1024 * 1024))" /dev/urandom > "$WORK/root/big.bin"
bench_serve "$WORK/root"

field() { sed -n "s/.*\"$2\": \"\{0,1\}\([^,\"}]*\).*/\1/p" <<<"$1"; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b) ? a : b }'; }
best_none=0
best_renderer=0
last_renderer=
for round in $(seq "$ROUNDS"); do
    for mode in none renderer; do
        rm -f "$WORK/out/"*
        line=$("$BIN" "$URL" big.bin "$WORK/out/big.bin" "$mode" "$WORK/out")
        echo "$line"
        cmp -s "$WORK/root/big.bin" "$WORK/out/big.bin" || { echo "fetched file differs"; exit 1; }
        rate=$(field "$line" mib_per_s)
        if [ "$mode" = none ]; then
            best_none=$(max "$best_none" "$rate")
        else
            best_renderer=$(max "$best_renderer" "$rate")
            last_renderer=$line
        fi
    done
done
ratio=$(awk -v a="$best_renderer" -v b="$best_none" 'BEGIN { printf "%.3f", a / b }')
echo "best of $ROUNDS, ${SIZE} MiB: without the line $best_none MiB/s, with it $best_renderer MiB/s, ratio $ratio;" \
     "$(field "$last_renderer" byte_callbacks) byte callbacks drew $(field "$last_renderer" console_writes)" \
     "console lines and $(field "$last_renderer" progress_log_lines) log lines"
awk -v r="$ratio" 'BEGIN { exit (r >= 0.95) ? 0 : 1 }' || { echo "download line below 0.95 of the plain download"; exit 1; }
