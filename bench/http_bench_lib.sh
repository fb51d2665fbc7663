# The loopback HTTP server and the scratch directory of the transfer
# benchmarks (sourced by bash scripts that run with set -euo pipefail).
#
#   bench_workdir NAME     makes WORK in /dev/shm (else /tmp); it goes at exit
#   bench_serve ROOT       serves ROOT; sets URL, the server's address with "/"
#
# The clean-up runs from the EXIT trap, on success, failure or a signal: it
# ends the server and waits for it, whose status (143 after the SIGTERM) is
# no failure of the benchmark, and removes WORK, which holds up to a few GB.

BENCH_SERVER=
WORK=

bench_cleanup() {
    if [ -n "$BENCH_SERVER" ]; then
        kill "$BENCH_SERVER" 2>/dev/null || true
        wait "$BENCH_SERVER" 2>/dev/null || true
        BENCH_SERVER=
    fi
    if [ -n "$WORK" ]; then
        rm -rf "$WORK"
    fi
}
trap bench_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bench_workdir() {
    local base=/tmp
    [ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
    WORK=$(mktemp -d "$base/cadrelle-$1.XXXXXX")
}

bench_serve() {
    local here
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    /usr/bin/python3 "$here/tests/servers/http_server.py" --root "$1" \
        --port-file "$WORK/port" --log "$WORK/access.log" &
    BENCH_SERVER=$!
    for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
    [ -s "$WORK/port" ] || { echo "the test server did not start" >&2; exit 1; }
    URL="http://127.0.0.1:$(cat "$WORK/port")/"
}
