#!/bin/bash
# The lock-status query, the busy refusal of a second installer, and a
# background run whose failure the status query tells.
. "$(dirname "$0")/entry_lib.sh"

NOT_RUNNING="Orvik Installer is not running."
LOCKED="Update operation was locked by another update process."

check "lock status, free" 0 "${NL}$NOT_RUNNING$NL$NL" "" -- "$CADRELLE" --query-status
check "lock status, free, XML" 0 \
    "$DECL<cadrelle status=\"query_ok\" error_message=\"$NOT_RUNNING\">$ZERO_PROGRESS</cadrelle>$NL" "" \
    -- "$CADRELLE" --query-status --enable-xml-output

hold_install_lock
check "lock status, held" 0 "${NL}BUSY: $LOCKED$NL$NL" "" -- "$CADRELLE" --query-status
check "lock status, held, XML" 0 \
    "$DECL<cadrelle status=\"query_busy\" error_message=\"$LOCKED\">$ZERO_PROGRESS</cadrelle>$NL" "" \
    -- "$CADRELLE" --enable-xml-output --query-status
check "second installer refused" 1 "${NL}BUSY: $LOCKED$NL" "" \
    -- "$CADRELLE" --install-component web
check "second installer refused, XML" 0 \
    "$DECL<cadrelle status=\"install_busy\" error_message=\"$LOCKED\" />$NL" "" \
    -- "$CADRELLE" --enable-xml-output --install-component web
check "release listing while busy" 1 "${NL}ERROR: Installer is busy.$NL" "" \
    -- "$CADRELLE" --show-releases
check "release listing while busy, XML" 0 \
    "$DECL<cadrelle status=\"error\" error_message=\"Installer is busy.\" />$NL" \
    "ERROR: Installer is busy.$NL" -- "$CADRELLE" --enable-xml-output --show-releases
release_install_lock

# A background install answers at once; its failure lands in the record.
# The first status query that finds the run finished also ends the status
# server, which then removes the record: each form gets a run of its own.
BG_SOURCE="$CADRELLE_SOURCE_DIR/examples/sample-source/"
FAILED_TEXT="No product version was selected."  # the sample selects no product by default
poll_until() {  # label, wanted stdout, command...: polls for up to 10 s
    local _label=$1 want=$2 got=""
    shift 2
    for _ in $(seq 200); do
        got=$("$@" 2>/dev/null; echo x)
        got=${got%x}
        [[ "$got" == "$want" ]] && { echo "ok: $_label"; return; }
        # Still running: poll again. Anything else is the one answer we get.
        [[ "$got" == *"not running"* ]] && break
        sleep 0.05
    done
    echo "FAIL: $_label"
    echo "  stdout want: $(printf %q "$want")"
    echo "  stdout got:  $(printf %q "$got")"
    FAILED=1
}
check "background install answers at once" 0 \
    "$DECL<cadrelle status=\"install_ok\" error_message=\"Installation started\" />$NL" "" \
    -- "$CADRELLE" --enable-xml-output --install-component web --source "$BG_SOURCE"
poll_until "status query tells the background failure" \
    "${NL}$NOT_RUNNING${NL}${NL}Cadrelle failed: $FAILED_TEXT${NL}${NL}${NL}" \
    "$CADRELLE" --query-status
check "second background install answers at once" 0 \
    "$DECL<cadrelle status=\"install_ok\" error_message=\"Installation started\" />$NL" "" \
    -- "$CADRELLE" --enable-xml-output --install-component web --source "$BG_SOURCE"
poll_until "status query tells it in XML" \
    "$DECL<cadrelle status=\"query_ok\" error_message=\"$NOT_RUNNING\"><progress finished=\"true\" failed=\"true\"><error>$FAILED_TEXT&#x0A;</error><stage stage=\"0\" stage_n=\"4\" id=\"init\" title=\"Orvik Installer was started\" /><step step=\"1\" step_n=\"1\" id=\"check_system_packages\" title=\"Checking for installed packages... \" /></progress></cadrelle>$NL" \
    "$CADRELLE" --query-status --enable-xml-output
expect "the background run wrote its log" grep -q "background mode" /var/log/orvik/install/cadrelle3.log

finish
