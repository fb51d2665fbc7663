# Helpers of the entry's black-box tests: run the executable and compare its
# standard output, standard error and exit code exactly.
: "${CADRELLE:?}" "${CADRELLE_BINARY_DIR:?}"
. "$(dirname "${BASH_SOURCE[0]}")/common_lib.sh"

VERSION=$(sed -n 's/^#define CADRELLE_VERSION_STRING "\(.*\)"$/\1/p' "$CADRELLE_BINARY_DIR/generated/version.h")
REVISION=$(sed -n 's/^#define CADRELLE_REVISION_STRING "\(.*\)"$/\1/p' "$CADRELLE_BINARY_DIR/generated/version.h")
ZERO_PROGRESS='<progress><stage stage="0" stage_n="0" id="" title="" /><step step="0" step_n="0" id="" title="" /></progress>'

# check NAME RC STDOUT STDERR -- COMMAND...
check() {
    local _label=$1 rc=$2 out=$3 err=$4
    shift 5
    capture /tmp/entry-stderr "$@"
    if [[ "$GOT_RC" != "$rc" || "$GOT_OUT" != "$out" || "$GOT_ERR" != "$err" ]]; then
        echo "FAIL: $_label"
        echo "  exit code: want $rc, got $GOT_RC"
        echo "  stdout want: $(printf %q "$out")"
        echo "  stdout got:  $(printf %q "$GOT_OUT")"
        echo "  stderr want: $(printf %q "$err")"
        echo "  stderr got:  $(printf %q "$GOT_ERR")"
        FAILED=1
    else
        echo "ok: $_label"
    fi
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
