# Helpers shared by the black-box tests: run a command with its outputs and
# exit code captured exactly, count the failures, and end with the verdict.
set -u

FAILED=0
DECL='<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>'
NL=$'\n'

# capture ERRFILE COMMAND...: runs the command; sets GOT_OUT, GOT_ERR and
# GOT_RC. Command substitution drops trailing line ends, so both outputs are
# read with a marker appended. Standard error stays in ERRFILE too.
capture() {
    local errfile=$1
    shift
    GOT_OUT=$("$@" 2>"$errfile"; echo "rc=$?")
    GOT_RC=${GOT_OUT##*rc=}
    GOT_OUT=${GOT_OUT%rc=*}
    GOT_ERR=$(cat "$errfile"; echo x)
    GOT_ERR=${GOT_ERR%x}
}

# run NAME WANT_RC COMMAND...: runs the installer, standard error into
# $W/stderr; a different exit code is a failure that shows both outputs and
# the log's tail.
run() {
    local _label=$1 want=$2
    shift 2
    capture "$W/stderr" "$@"
    if [ "$GOT_RC" != "$want" ]; then
        echo "FAIL: $_label: exit code $GOT_RC, want $want"
        echo "  stdout: $GOT_OUT"
        echo "  stderr: $GOT_ERR"
        tail -n 40 "$(ls -td /var/log/orvik/install/* 2>/dev/null | head -1)" 2>/dev/null | sed 's/^/  log: /'
        FAILED=1
        return 1
    fi
    echo "ok: $_label"
}

# as_centos7 DIR: inside tests/nsrun.sh, makes the namespace a CentOS 7
# machine as the installer detects it (its release file in /etc) and lays a
# writable overlay, kept in DIR, over /usr/bin, where a test puts its
# stand-in yum without touching the machine's own.
as_centos7() {
    grep -q ' /etc .* - overlay ' /proc/self/mountinfo || { echo "needs the namespace of tests/nsrun.sh"; exit 1; }
    rm -f /etc/debian_version /etc/lsb-release
    echo "CentOS Linux release 7.9.2009 (Core)" >/etc/redhat-release
    mkdir -p "$1/bin-upper" "$1/bin-work"
    mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$1/bin-upper,workdir=$1/bin-work" /usr/bin
}

expect() {
    local _label=$1
    shift
    if "$@"; then echo "ok: $_label"; else echo "FAIL: $_label"; FAILED=1; fi
}

finish() {
    [ "$FAILED" = 0 ] && echo "all passed"
    exit "$FAILED"
}
