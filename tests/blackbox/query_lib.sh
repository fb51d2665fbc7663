# Helpers of the query commands' black-box tests: run the executable against
# the sample update source and compare its standard output and exit code
# exactly.
. "$(dirname "${BASH_SOURCE[0]}")/common_lib.sh"
: "${CADRELLE:?}" "${CADRELLE_SOURCE_DIR:?}"

SAMPLE="$CADRELLE_SOURCE_DIR/examples/sample-source"
HTTP_PID=""

# check NAME RC STDOUT -- COMMAND...
# Command substitution drops trailing line ends, so the output is compared
# with a marker appended. Standard error goes to /tmp/query-stderr.
check() {
    local _label=$1 rc=$2 out=$3
    shift 4
    capture /tmp/query-stderr "$@"
    if [[ "$GOT_RC" != "$rc" || "$GOT_OUT" != "$out" ]]; then
        echo "FAIL: $_label"
        echo "  exit code: want $rc, got $GOT_RC"
        echo "  stdout want: $(printf %q "$out")"
        echo "  stdout got:  $(printf %q "$GOT_OUT")"
        echo "  stderr: $(printf %q "$GOT_ERR")"
        FAILED=1
    else
        echo "ok: $_label"
    fi
}

PRESETS="Installation types for Orvik:
    Recommended - Base system, web hosting, mail and DNS
    Minimal - Base system only
    Full - Install all components.
    Custom - Custom components selection. Recommended only for experienced users.
"

# The release listing and the update check set up the package sources of
# the installed releases first: the distribution's own sources become an
# unsigned local stand-in of Debian 12 (the namespace's /etc and /var are
# its own).
stand_in_apt() {
    local dir=/tmp/query-apt
    rm -rf "$dir" /etc/apt/sources.list.d/* /var/lib/apt/lists/*
    mkdir -p "$dir/pkg/sys-base/DEBIAN"
    printf 'Package: sys-base\nVersion: 12.0-1\nArchitecture: all\nMaintainer: Query Tests <tests@example.invalid>\nDescription: stand-in\n' \
        >"$dir/pkg/sys-base/DEBIAN/control"
    "$CADRELLE_SOURCE_DIR/tests/fixtures/sysconfig/make_apt_repo.sh" "$dir/repo" bookworm - Debian 12 \
        'main contrib non-free' "$dir/pkg/sys-base" >/dev/null 2>&1 || { echo "make_apt_repo failed"; exit 1; }
    echo "deb [trusted=yes] file://$dir/repo bookworm main contrib non-free" >/etc/apt/sources.list
}

# Serves the directory on a loopback port; sets HTTP_URL and HTTP_LOG.
start_http() {
    local root=$1
    HTTP_LOG=/tmp/query-http.log
    rm -f /tmp/query-http.port "$HTTP_LOG"
    /usr/bin/python3 "$CADRELLE_SOURCE_DIR/tests/servers/http_server.py" --root "$root" \
        --port-file /tmp/query-http.port --log "$HTTP_LOG" &
    HTTP_PID=$!
    for _ in $(seq 200); do [ -s /tmp/query-http.port ] && break; sleep 0.05; done
    [ -s /tmp/query-http.port ] || { echo "HTTP server did not start"; exit 1; }
    HTTP_URL="http://127.0.0.1:$(cat /tmp/query-http.port)"
}

stop_http() {
    [ -n "$HTTP_PID" ] || return 0
    kill "$HTTP_PID" 2>/dev/null
    wait "$HTTP_PID" 2>/dev/null
    HTTP_PID=""
}

# A dpkg database of its own (DPKG_ADMINDIR) with dummy packages that dpkg
# itself installs: what the installer reads as the installed products.
make_dpkg_db() {
    DPKG_DB=/tmp/query-dpkg
    rm -rf "$DPKG_DB"
    mkdir -p "$DPKG_DB/admin/updates" "$DPKG_DB/admin/info" "$DPKG_DB/root" "$DPKG_DB/debs"
    : >"$DPKG_DB/admin/status"
    export DPKG_ADMINDIR="$DPKG_DB/admin"
}

# install_deb NAME VERSION
install_deb() {
    local tree="$DPKG_DB/debs/$1"
    mkdir -p "$tree/DEBIAN"
    printf 'Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: Query Tests <tests@example.invalid>\nDescription: dummy package of the query tests\n' \
        "$1" "$2" >"$tree/DEBIAN/control"
    dpkg-deb --build "$tree" "$DPKG_DB/debs/$1.deb" >/dev/null 2>&1 || { echo "dpkg-deb failed"; exit 1; }
    dpkg --admindir="$DPKG_DB/admin" --instdir="$DPKG_DB/root" --force-not-root --log=/dev/null \
        -i "$DPKG_DB/debs/$1.deb" >/dev/null 2>&1 || { echo "dpkg -i failed"; exit 1; }
}

finish() {
    stop_http
    [ "$FAILED" = 0 ] && echo "all passed"
    exit "$FAILED"
}
