# Helpers of the entry's black-box tests: run the executable and compare its
# standard output, standard error and exit code exactly.
set -u
: "${CADRELLE:?}" "${CADRELLE_BINARY_DIR:?}"

FAILED=0
DECL='<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>'
NL=$'\n'
VERSION=$(sed -n 's/^#define CADRELLE_VERSION_STRING "\(.*\)"$/\1/p' "$CADRELLE_BINARY_DIR/generated/version.h")
REVISION=$(sed -n 's/^#define CADRELLE_REVISION_STRING "\(.*\)"$/\1/p' "$CADRELLE_BINARY_DIR/generated/version.h")
ZERO_PROGRESS='<progress><stage stage="0" stage_n="0" id="" title="" /><step step="0" step_n="0" id="" title="" /></progress>'

# check NAME RC STDOUT STDERR -- COMMAND...
# Command substitution drops trailing line ends, so the outputs are compared
# with a marker appended.
check() {
    local _label=$1 rc=$2 out=$3 err=$4
    shift 5
    local got_out got_err got_rc
    got_out=$("$@" 2>/tmp/entry-stderr; echo "rc=$?")
    got_rc=${got_out##*rc=}
    got_out=${got_out%rc=*}
    got_err=$(cat /tmp/entry-stderr; echo x)
    got_err=${got_err%x}
    if [[ "$got_rc" != "$rc" || "$got_out" != "$out" || "$got_err" != "$err" ]]; then
        echo "FAIL: $_label"
        echo "  exit code: want $rc, got $got_rc"
        echo "  stdout want: $(printf %q "$out")"
        echo "  stdout got:  $(printf %q "$got_out")"
        echo "  stderr want: $(printf %q "$err")"
        echo "  stderr got:  $(printf %q "$got_err")"
        FAILED=1
    else
        echo "ok: $_label"
    fi
}

expect() {
    local _label=$1
    shift
    if "$@"; then echo "ok: $_label"; else echo "FAIL: $_label"; FAILED=1; fi
}

as_nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}

# A process that holds install lock 0 like a running installer; prints its pid.
hold_install_lock() {
    python3 - <<'PY' &
import fcntl, os, time
fd = os.open("/tmp/orp-installer.lock", os.O_WRONLY | os.O_CREAT, 0o600)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
open("/tmp/entry-holder-ready", "w").close()
time.sleep(600)
PY
    HOLDER=$!
    for _ in $(seq 100); do [ -e /tmp/entry-holder-ready ] && return 0; sleep 0.05; done
    echo "holder did not start"; exit 1
}

release_install_lock() {
    kill "$HOLDER" 2>/dev/null
    wait "$HOLDER" 2>/dev/null
    rm -f /tmp/entry-holder-ready
}

finish() {
    [ "$FAILED" = 0 ] && echo "all passed"
    exit "$FAILED"
}
