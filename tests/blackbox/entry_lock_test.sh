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
check "background install answers at once" 0 \
    "$DECL<cadrelle status=\"install_ok\" error_message=\"Installation started\" />$NL" "" \
    -- "$CADRELLE" --enable-xml-output --install-component web
FAILED_TEXT="The unattended mode is not available in this build."
for _ in $(seq 200); do
    out=$("$CADRELLE" --query-status 2>/dev/null)
    [[ "$out" == *"Cadrelle failed"* ]] && break
    sleep 0.05
done
check "status query tells the background failure" 0 \
    "${NL}$NOT_RUNNING${NL}${NL}Cadrelle failed: $FAILED_TEXT${NL}${NL}${NL}" "" \
    -- "$CADRELLE" --query-status
check "status query tells it in XML" 0 \
    "$DECL<cadrelle status=\"query_ok\" error_message=\"$NOT_RUNNING\"><progress finished=\"true\" failed=\"true\"><error>$FAILED_TEXT&#x0A;</error><stage stage=\"0\" stage_n=\"4\" id=\"init\" title=\"Orvik Installer was started\" /><step step=\"0\" step_n=\"0\" id=\"\" title=\"\" /></progress></cadrelle>$NL" "" \
    -- "$CADRELLE" --query-status --enable-xml-output
expect "the background run wrote its log" grep -q "background mode" /var/log/orvik/install/cadrelle3.log

finish
