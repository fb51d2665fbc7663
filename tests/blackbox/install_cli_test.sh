# The unattended installation end to end through the executable, with real
# apt-get and dpkg inside the test namespace: the refusals of the request,
# the listings of the loaded builds, the dry run, install, add, remove and
# upgrade, a run stopped by SIGTERM and one killed half-way then run again,
# and the APT sources, the progress record and the action-time report after
# each outcome.
. "$(dirname "${BASH_SOURCE[0]}")/install_lib.sh"

REPORT=/var/log/orvik/install/cd_action_time.xml
rm -f "$REPORT"
progress() { /usr/bin/python3 "$CADRELLE_SOURCE_DIR/tests/system_shm_reader.py"; }
records() { grep -o '<action [^>]*' "$REPORT" 2>/dev/null | grep -c "$1"; }

# ---- nothing installed yet: what the request is refused for, what it shows

run "install of two incompatible products" 1 "$CADRELLE" --select-product-id orvik --select-release-id orvik-1 \
    --select-product-id rival --select-release-id rival-1 --install-everything --source "$SRC"
expect "the incompatibility is told" test "$GOT_OUT" = \
    "${NL}ERROR: The products 'Rival Panel' and 'Orvik' cannot be installed on the same server.$NL$NL"
run "upgrade of a product not installed" 1 cad upgrade orvik-2
expect "err_prod_nocurrent" test "$GOT_OUT" = "${NL}ERROR: The product 'orvik' is not installed yet.$NL$NL"
run "list orvik-1 --presets" 0 cad list orvik-1 --presets
expect "the build's installation type, then Full and Custom" has "$GOT_OUT" \
    "Installation types for Orvik:$NL    Typical - Base system and web server$NL    Full - "

run "install --dry-run" 0 cad install orvik-1 --preset Typical --dry-run
expect "the dry run lists base and web" has "$GOT_OUT" "orvik-core" && has "$GOT_OUT" "orvik-web"
expect "the dry run lists no mail" eval '! has "$GOT_OUT" orvik-mail'
run "install --dry-run --xml" 0 cad install orvik-1 --preset Typical --dry-run --xml
expect "the XML package list" has "$GOT_OUT" '<cadrelle status="ok">'
expect "the XML lists orvik-core 1.0" eval 'has "$GOT_OUT" "name=\"orvik-core\"" && has "$GOT_OUT" "1.0"'
expect "a dry run installs nothing" test -z "$(installed)"
expect "a dry run leaves no APT source" test -z "$(apt_files)"
expect "a dry run leaves dpkg's architectures as they were" test -z "$(dpkg --print-foreign-architectures)"

# ---- stopped half-way: the stage action before the packages waits, the
# test stops the installer there

HOOK=$W/hook
printf '#!/bin/sh\necho $$ >%s/hook.pid\nexec sleep 60\n' "$W" >"$HOOK"
chmod +x "$HOOK"
# start_stopped: runs the installation in the background up to the hook.
start_stopped() {
    rm -f "$W/hook.pid"
    DRIVER_PREP_HOOK=$HOOK "$CADRELLE" install orvik-1 --preset Typical --source "$SRC" >"$W/bg.out" 2>&1 &
    BG=$!
    for _ in $(seq 600); do [ -s "$W/hook.pid" ] && break; sleep 0.1; done
    [ -s "$W/hook.pid" ] || { echo "FAIL: the installation never reached its stage action"; cat "$W/bg.out"; FAILED=1; }
}

start_stopped
expect "while it runs, the product's sources are in place" test "$(apt_files)" = \
    "50kl_cadrelle.list orvik.list orvik.list.cd_arch orvik.list.cd_new "
kill -TERM "$BG"
wait "$BG"
rc=$?
kill "$(cat "$W/hook.pid")" 2>/dev/null
expect "SIGTERM: the run fails" test "$rc" = 1
expect "SIGTERM: nothing installed" test -z "$(installed)"
expect "SIGTERM: the APT sources are as before" test -z "$(apt_files)"
expect "SIGTERM: the failed run is in the action-time report" test "$(records 'status="failed"')" = 1
expect "SIGTERM: the progress record is marked failed" eval 'progress | grep -qx failed=1'

start_stopped
kill -KILL "$BG"
wait "$BG" 2>/dev/null
kill "$(cat "$W/hook.pid")" 2>/dev/null
expect "killed: its uncommitted list and the mark are left" test "$(apt_files)" = \
    "50kl_cadrelle.list orvik.list orvik.list.cd_arch orvik.list.cd_new "

# A dry run starts from the sources as they were before the killed run.
run "after the kill: install --dry-run" 0 cad install orvik-1 --preset Typical --dry-run
expect "the dry run repaired the sources" test -z "$(apt_files)"

start_stopped
kill -KILL "$BG"
wait "$BG" 2>/dev/null
kill "$(cat "$W/hook.pid")" 2>/dev/null
run "after the kill: install again" 0 cad install orvik-1 --preset Typical
expect "base and web are installed" test "$(installed)" = "orvik-core 1.0-1, orvik-web 1.0-1"
expect "the product list is committed, nothing else left" test "$(apt_files)" = "orvik.list "
expect "the list names the product repository, signed" \
    grep -q "^deb \[signed-by=/etc/apt/keyrings/orvik-.*\.gpg\] file://$W/src/repo-1.0 orvik main$" "$LISTS/orvik.list"
expect "the success is told on the console" has "$GOT_ERR" "The changes were applied successfully."
expect "the success is in the action-time report" test "$(records 'status="success"')" = 1
expect "the progress record is finished" eval 'progress | grep -qx finished=1 && progress | grep -qx failed=0'
expect "the stopped run's failure text is gone" eval 'progress | grep -qx fail_len=0'

# ---- orvik 1.0 installed

run "install of the installed release" 1 cad install orvik-1 --preset Typical
expect "err_prod_ver_already_installed" has "$GOT_OUT" \
    "ERROR: Version 1.0 of the product 'orvik' is already installed. Use the 'update' command to update it"
run "an installation type for an installed product (legacy options)" 1 \
    "$CADRELLE" --select-product-id orvik --select-release-id orvik-2 --installation-type Typical --source "$SRC"
expect "err_no_inst_types" test "$GOT_OUT" = \
    "${NL}ERROR: You cannot select installation type for already installed products.$NL$NL"
run "list orvik-1 --components" 0 cad list orvik-1 --components
expect "installed and installable components" eval \
    'has "$GOT_OUT" "base" && has "$GOT_OUT" "[up2date]" && has "$GOT_OUT" "[install] - Mail server"'

run "add orvik --components mail" 0 cad add orvik --components mail
expect "mail is added" test "$(installed)" = "orvik-core 1.0-1, orvik-mail 1.0-1, orvik-web 1.0-1"
run "remove orvik --components mail" 0 cad remove orvik --components mail
expect "mail is removed" test "$(installed)" = "orvik-core 1.0-1, orvik-web 1.0-1"

run "upgrade orvik-2" 0 cad upgrade orvik-2
expect "base and web are upgraded" test "$(installed)" = "orvik-core 2.0-1, orvik-web 2.0-1"
expect "the list is committed" test "$(apt_files)" = "orvik.list "
run "upgrade orvik-2 again" 1 cad upgrade orvik-2
expect "err_prod_ver_already_installed for 2.0" has "$GOT_OUT" "Version 2.0 of the product 'orvik' is already installed."

finish
