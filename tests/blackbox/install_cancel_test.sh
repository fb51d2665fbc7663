#!/bin/bash
# A cancel ends the package tool with the run: SIGTERM to the installer
# alone while "apt-get update" waits on a loopback repository that holds
# its answer. The installer stops, apt-get has ended with it (it would hold
# APT's lock), the sources are rolled back, and the same command run right
# away installs.
. "$(dirname "${BASH_SOURCE[0]}")/install_lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/query_lib.sh"

HOLD=$W/hold
HTTP_LOG=$W/http.log
rm -f "$HOLD" "$HTTP_LOG" "$W/port"
/usr/bin/python3 "$CADRELLE_SOURCE_DIR/tests/servers/http_server.py" --root "$W" --port-file "$W/port" \
    --log "$HTTP_LOG" --hold 'dists/orvik/(In)?Release$' --hold-file "$HOLD" &
HTTP_PID=$!
for _ in $(seq 200); do [ -s "$W/port" ] && break; sleep 0.05; done
[ -s "$W/port" ] || { echo "HTTP server did not start"; exit 1; }
URL="http://127.0.0.1:$(cat "$W/port")/src/"
tools() { pgrep -a -f '(^|/)apt-get |/usr/lib/apt/methods/' || true; }

touch "$HOLD"
"$CADRELLE" install orvik-1 --preset Typical --source "$URL" >"$W/cancel.out" 2>&1 &
RUN=$!
for _ in $(seq 600); do grep -q '^HOLD ' "$HTTP_LOG" 2>/dev/null && break; sleep 0.1; done
expect "apt-get update is waiting for the repository" grep -q '^HOLD ' "$HTTP_LOG"
expect "apt-get runs" test -n "$(tools)"
kill -TERM "$RUN"
wait "$RUN"
rc=$?
LEFT=$(tools)
rm -f "$HOLD"
expect "the run ends as interrupted" eval 'test "$rc" = 1 && grep -q "^ERROR: Interrupted by user$" "$W/cancel.out"'
expect "no package tool outlives the run" test -z "$LEFT"
[ -z "$LEFT" ] || echo "  left: $LEFT"
expect "the sources are rolled back" test -z "$(apt_files)"
expect "nothing was installed" test -z "$(installed)"

run "the same command right away" 0 "$CADRELLE" install orvik-1 --preset Typical --source "$URL"
expect "apt found its lock free" eval '! grep -q "Could not get lock" <<<"$GOT_OUT$GOT_ERR"'
expect "base and web are installed" test "$(installed)" = "orvik-core 1.0-1, orvik-web 1.0-1"

finish
