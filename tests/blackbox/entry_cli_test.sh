#!/bin/bash
# Start-up answers of the executable: version forms, non-root refusal, the
# printers not in this build, options errors and the last-resort handler.
. "$(dirname "$0")/entry_lib.sh"

check "version banner" 0 "Orvik Installer $VERSION (revision $REVISION)$NL" "" -- "$CADRELLE" --version

# The revision: the commit's first 12 hexadecimal digits, whether the tree is
# clean or not; a fixed text of the same form outside git.
expect "revision of 12 hexadecimal digits" eval '[[ "$REVISION" =~ ^[0-9a-f]{12}$ ]]'
revision_of() {  # SOURCE_DIR: the revision the header script writes for it
    cmake -DSOURCE_DIR="$1" -DOUTPUT="$1.h" -DPROJECT_VERSION=1.0 \
        -P "$CADRELLE_SOURCE_DIR/cmake/revision.cmake" >/dev/null 2>&1
    sed -n 's/^#define CADRELLE_REVISION_STRING "\(.*\)"$/\1/p' "$1.h"
}
rm -rf /tmp/entry-tree /tmp/entry-tree.h && mkdir -p /tmp/entry-tree
expect "outside git: a fixed revision" test "$(revision_of /tmp/entry-tree)" = 000000000000
git -C /tmp/entry-tree init -q && echo one >/tmp/entry-tree/f &&
    git -C /tmp/entry-tree -c user.name=t -c user.email=t@example.invalid add f &&
    git -C /tmp/entry-tree -c user.name=t -c user.email=t@example.invalid commit -qm one
echo two >/tmp/entry-tree/f
head=$(git -C /tmp/entry-tree rev-parse HEAD)
expect "a dirty tree: the commit's 12 digits" test "$(revision_of /tmp/entry-tree)" = "${head:0:12}"
rm -rf /tmp/entry-tree /tmp/entry-tree.h
rm -rf /var/log/orvik /tmp/cadrelle3.log
check "bare version" 0 "$VERSION$NL" "" -- "$CADRELLE" --print-version-of-this-binary
expect "bare version touches no log directory" test ! -e /var/log/orvik -a ! -e /tmp/cadrelle3.log

NOT_ROOT="Orvik Installer should be executed with root privileges."
check "non-root, text" 1 "" "$NOT_ROOT$NL" -- as_nobody "$CADRELLE" --version
check "non-root, XML: the error document, exit 0" 0 \
    "$DECL<cadrelle status=\"error\" error_message=\"$NOT_ROOT\" />$NL" \
    "$NOT_ROOT${NL}ERROR: $NOT_ROOT$NL" -- as_nobody "$CADRELLE" --enable-xml-output --show-releases
check "non-root, XML with a bad option after it" 0 \
    "$DECL<cadrelle status=\"error\" error_message=\"$NOT_ROOT\" />$NL" \
    "$NOT_ROOT$NL$CADRELLE: unrecognized option '--no-such-option'${NL}ERROR: $NOT_ROOT$NL" \
    -- as_nobody "$CADRELLE" --enable-xml-output --no-such-option
expect "non-root takes no lock and writes no log" \
    test ! -e /var/log/orvik -a ! -e /tmp/orp-installer.lock

# --help and the help command print the command list, in either output mode.
for args in "--help" "--enable-xml-output --help" "help"; do
    out=$("$CADRELLE" $args 2>/dev/null); rc=$?
    expect "$args prints the command list" test "$rc" = 0 -a "${out:0:30}" = "Usage: installer COMMAND [OPTI"
done
out=$("$CADRELLE" frobnicate 2>/dev/null); rc=$?
expect "unknown command ends with an error status" test "$rc" = 1 -a "${out:0:8}" = "${NL}ERROR: "

UNKNOWN="An unknown option was specified. Run Orvik Installer with the --help-options option to see options available in the option-based interface you are using."
check "unknown option" 1 "${NL}ERROR: $UNKNOWN$NL$NL" \
    "$CADRELLE: unrecognized option '--frobnicate'$NL" -- "$CADRELLE" --frobnicate

# A plain file where the log directory's parent belongs: the file-system
# error is no installer error and reaches the last-resort handler.
rm -rf /var/log/orvik /tmp/cadrelle3.log
echo "not a directory" >/var/log/orvik
INTERNAL="Internal error: unexpected exception caught"
check "last-resort handler" 1 "${NL}ERROR: $INTERNAL$NL" "" -- "$CADRELLE" --version
check "last-resort handler, XML: still exit 1" 1 \
    "$DECL<cadrelle status=\"error\" error_message=\"$INTERNAL\" />$NL" "ERROR: $INTERNAL$NL" \
    -- "$CADRELLE" --enable-xml-output --version
rm -f /var/log/orvik

finish
