#!/bin/bash
# Local users against the installer's start: files planted under the name of
# an older installer's log in /tmp, secrets on the command line while the
# installer and its status server run, secrets under misspelt rc-file keys,
# and many first starts at the same moment.
. "$(dirname "$0")/entry_lib.sh"
DIR=/var/log/orvik/install

# --- The old log in /tmp: only root's own file of a sane size is taken -----
rm -rf /var/log/orvik /tmp/cadrelle3.log
as_nobody sh -c 'echo "[2026-01-01 00:00:00.000000] forged: update finished" >/tmp/cadrelle3.log'
"$CADRELLE" --version >/dev/null
expect "another user's file: its lines are not in root's log" eval '! grep -q forged $DIR/cadrelle3.log'
expect "another user's file: left where it is" test "$(stat -c %U /tmp/cadrelle3.log)" = nobody

rm -rf /var/log/orvik /tmp/cadrelle3.log
as_nobody truncate -s 200M /tmp/cadrelle3.log
"$CADRELLE" --version >/dev/null
expect "a sparse file of 200 MB is not made dense in the log directory" \
    test "$(du -sk $DIR | cut -f1)" -lt 1024

rm -rf /var/log/orvik /tmp/cadrelle3.log
truncate -s 200M /tmp/cadrelle3.log
"$CADRELLE" --version >/dev/null
expect "root's own file beyond the size bound is not copied either" test "$(du -sk $DIR | cut -f1)" -lt 1024
rm -f /tmp/cadrelle3.log

# A link that leads nowhere counts as present: no complaint on every run.
rm -rf /var/log/orvik
as_nobody ln -s /nonexistent/cadrelle3.log /tmp/cadrelle3.log
capture /tmp/hostile-err "$CADRELLE" --version
expect "dangling link: no complaint (stderr: $GOT_ERR)" test -z "$GOT_ERR"
expect "dangling link: left as it is" test "$(readlink /tmp/cadrelle3.log)" = /nonexistent/cadrelle3.log
rm -f /tmp/cadrelle3.log

# --- Many first starts at the same moment ----------------------------------
failures=0
for round in 1 2 3 4 5 6; do
    rm -rf /var/log/orvik /tmp/cadrelle3.log
    pids=()
    for _ in $(seq 40); do
        "$CADRELLE" --version >/dev/null 2>>/tmp/parallel-stderr &
        pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || failures=$((failures + 1)); done
done
expect "240 parallel first starts succeed ($failures failed)" test "$failures" = 0
expect "no start reports the log directory" eval '! grep -q "Unable to create directory" /tmp/parallel-stderr'

# --- Secrets on the command line are blanked while the processes run ------
# A source that answers 500 keeps the installer retrying for about 25
# seconds; its status server stays up for minutes after.
/usr/bin/python3 "$CADRELLE_SOURCE_DIR/tests/servers/http_server.py" --root /tmp \
    --port-file /tmp/hostile-http.port --log /tmp/hostile-http.log &
HTTP_PID=$!
for _ in $(seq 200); do [ -s /tmp/hostile-http.port ] && break; sleep 0.05; done
URL="http://mirror:s3cretpw@127.0.0.1:$(cat /tmp/hostile-http.port)/_/status/500/"
"$CADRELLE" list --source "$URL" --proxy-password=hunter2pw --disable-self-upgrade >/dev/null 2>&1 &
RUN_PID=$!
# Every process's command line, searched for the secrets given in the
# environment (a pattern on our own command line would find itself).
secret_shown() {
    SECRETS="hunter2pw s3cretpw" /usr/bin/python3 - <<'PY'
import glob, os, sys
secrets = os.environ["SECRETS"].split()
found = []
for path in glob.glob("/proc/[0-9]*/cmdline"):
    try:
        text = open(path, "rb").read().decode("utf-8", "replace")
    except OSError:
        continue
    if any(s in text for s in secrets):
        found.append(path + ": " + text.replace("\0", " "))
print("\n".join(found))
sys.exit(1 if found else 0)
PY
}
# The installer's first request to the source comes after it blanked its
# arguments; a loaded machine may take seconds to get there.
for _ in $(seq 600); do [ -s /tmp/hostile-http.log ] && break; sleep 0.1; done
sleep 1
expect "the installer runs meanwhile" kill -0 "$RUN_PID"
expect "no process shows a secret while the installer runs" secret_shown
server=$(CADRELLE_PATH="$CADRELLE" /usr/bin/python3 -c '
import glob, os
for path in glob.glob("/proc/[0-9]*/cmdline"):
    try:
        argv = open(path, "rb").read().split(b"\0")
    except OSError:
        continue
    if argv and argv[0] == os.environ["CADRELLE_PATH"].encode():
        print(path.split("/")[2])
' | grep -vx "$RUN_PID")
kill "$RUN_PID" 2>/dev/null
wait "$RUN_PID" 2>/dev/null
expect "the status server outlives the installer" test -n "$server"
expect "no process shows a secret after the installer ended" secret_shown
kill "$HTTP_PID"
wait "$HTTP_PID" 2>/dev/null

# --- Secrets under keys the rc file does not know ----------------------------
printf 'PROXY_PASWORD=hunter3pw\nMY_SECRET=s3cret3\nTIMEOUT_THING=visible\n' >/root/.cadrellerc
capture /tmp/hostile-err "$CADRELLE" --version
rm -f /root/.cadrellerc
expect "unknown keys are still named" eval '[[ "$GOT_ERR" == *"PROXY_PASWORD"* && "$GOT_ERR" == *"MY_SECRET"* ]]'
expect "values of keys that name a secret are masked" \
    eval '[[ "$GOT_ERR" != *hunter3pw* && "$GOT_ERR" != *s3cret3* ]] && ! grep -q -e hunter3pw -e s3cret3 $DIR/cadrelle3.log'
expect "other unknown values are still shown" eval '[[ "$GOT_ERR" == *visible* ]]'

finish
