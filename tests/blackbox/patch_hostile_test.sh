#!/bin/bash
# Hostile local users and hostile patch lists against the patch step of a
# real installation (the sample's Orvik 18.1 installed by apt-get and dpkg in
# the test namespace): a directory on a patch target's way swapped for a
# link to /etc while the installer writes, and a patch write killed half-way
# and the run after it.
. "$(dirname "$0")/query_lib.sh"

ORP=/usr/local/orp
S=/tmp/patch-src
LIST=$S/orvik/deb12/patches/18.1.xml
STALL="/usr/bin/python3 $CADRELLE_SOURCE_DIR/tests/blackbox/stall_at.py"
grep -q ' /usr/local .* - overlay ' /proc/self/mountinfo || { echo "needs the namespace of tests/nsrun.sh"; exit 1; }
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }

stand_in_apt
rm -rf "$ORP" /var/log/orvik /root/.cadrelle "$S"
cp -r "$SAMPLE" "$S"
mkdir -p "$S/orvik/deb12/patches/c"

# patch_list VERSION ITEM...: the patch list of Orvik 18.1.2 with one patch
# holding the items (XML).
patch_list() {
    local version=$1
    shift
    {
        echo '<patches><product id="orvik" version="18.1.2">'
        echo "<patch version=\"$version\" timestamp=\"1\" revision=\"r$version\"><package>"
        printf '%s\n' "$@"
        echo '</package></patch></product></patches>'
    } >"$LIST"
}
# file_item CONTENT-FILE TARGET: a file item that may create its target.
file_item() {
    local name
    name=$(basename "$1")
    echo "<file name=\"c/$name\" target=\"$2\" md5=\"$(md5sum <"$1" | cut -d' ' -f1)\" create_new=\"true\"/>"
}
# The temporary files of patch writes in a directory, one line.
temporaries() { (cd "$1" && ls -A | grep -E '^(update.{6}|\.cadrelle-patch-.{6})$' | tr '\n' ' '); }

capture /tmp/patch-stderr "$CADRELLE" install orvik-18.1 --preset Minimal --skip-patch --source "$S/"
[ "$GOT_RC" = 0 ] || { echo "the installation failed: $GOT_OUT $(tail -n 20 /tmp/patch-stderr)"; exit 1; }

# ---- a directory on the way swapped for a link while the patch is written

# Another user's directory in the product's tree, with a directory of theirs
# in it that a patch writes into. The patch's first item is a command that
# takes a second; the installer is held at its next console line (the
# second item's "Patching file") while the other user swaps their
# directory for a link to /etc, then let go.
mkdir -p "$ORP/var/www"
chown nobody:nogroup "$ORP/var/www"
as_nobody mkdir "$ORP/var/www/site"
echo victim >/etc/victim.conf
echo "written by the patch" >"$S/orvik/deb12/patches/c/site.conf"
patch_list 2 '<shell cmd="sleep 1"/>' "$(file_item "$S/orvik/deb12/patches/c/site.conf" "$ORP/var/www/site/victim.conf")"
capture /tmp/patch-stderr $STALL --log /tmp/patch-stall.log "Executing     (1 of 2) sleep 1" \
    "setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c 'mv $ORP/var/www/site $ORP/var/www/site.moved && ln -s /etc $ORP/var/www/site'" \
    -- "$CADRELLE" update orvik --source "$S/"
expect "swap: the installer was held while the directory was swapped (rc $GOT_RC)" test "$GOT_RC" != 3
expect "swap: /etc/victim.conf is untouched" test "$(cat /etc/victim.conf)" = victim
expect "swap: nothing of the patch in /etc" eval '[ -z "$(temporaries /etc)" ]'
expect "swap: the patch went into the directory it was checked in" \
    test "$(cat "$ORP/var/www/site.moved/victim.conf" 2>/dev/null)" = "written by the patch"

# ---- a patch write killed half-way

# A content of 40 MB: the installer is killed while it copies it into its
# temporary file. The next patch run removes that file and writes the target.
head -c 40000000 /dev/zero >"$S/orvik/deb12/patches/c/big.bin"
patch_list 3 "$(file_item "$S/orvik/deb12/patches/c/big.bin" "$ORP/share/big.bin")"
"$CADRELLE" update orvik --source "$S/" >/tmp/patch-killed.out 2>&1 &
pid=$!
/usr/bin/python3 - "$ORP/share" "$pid" <<'PY'
import os, re, signal, sys, time
directory, pid = sys.argv[1], int(sys.argv[2])
deadline = time.time() + 300
while time.time() < deadline:
    for name in os.listdir(directory):
        if re.fullmatch(r"update.{6}|\.cadrelle-patch-.{6}", name):
            try:
                if os.path.getsize(os.path.join(directory, name)) > 0:
                    os.kill(pid, signal.SIGKILL)
                    sys.exit(0)
            except OSError:
                pass
sys.exit("no temporary file came")
PY
{ wait "$pid"; } 2>/dev/null
rc=$?
expect "killed: the run was killed while writing (rc $rc)" test "$rc" = 137
expect "killed: its partial temporary file is there" eval '[ -n "$(temporaries "$ORP/share")" ]'
expect "killed: the target was not written" test ! -e "$ORP/share/big.bin"
capture /tmp/patch-stderr "$CADRELLE" update orvik --source "$S/"
expect "after the kill: the patch run succeeds (rc $GOT_RC)" test "$GOT_RC" = 0
expect "after the kill: the target is complete" test "$(stat -c %s "$ORP/share/big.bin" 2>/dev/null)" = 40000000
expect "after the kill: no temporary file is left ($(temporaries "$ORP/share"))" \
    eval '[ -z "$(temporaries "$ORP/share")" ]'

finish
