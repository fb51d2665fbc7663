#!/bin/bash
# The installer's main job against the sample update source of examples/,
# with real apt-get and dpkg installing its signed packages under
# /usr/local/orp inside the test namespace: a dry run that changes nothing,
# a failing installation and its re-run started in the background with XML
# output, an upgrade, the patches-only run that applies the sample patch of
# Orvik 18.1.2, the refused removal of the base component, and an upgrade to
# 18.2 that leaves the patch of 18.1.2 alone. Each step is checked by what
# it left: the package database, the files, the shared progress record, the
# action-time report, the installed-patches database and the APT sources.
. "$(dirname "$0")/query_lib.sh"

S=$SAMPLE/
LISTS=/etc/apt/sources.list.d
REPORT=/var/log/orvik/install/cd_action_time.xml
PATCHES=/root/.cadrelle/microupdates.xml
ORP=/usr/local/orp
grep -q ' /usr/local .* - overlay ' /proc/self/mountinfo || { echo "needs the namespace of tests/nsrun.sh"; exit 1; }
stand_in_apt
rm -rf "$ORP" /var/log/orvik /root/.cadrelle

# "name version" of each installed package of the sample, one line.
installed() {
    dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version}\n' 'orvik-*' 'loomsite*' 'mailkit-*' 2>/dev/null |
        awk '$1 == "ii" { printf "%s%s %s", sep, $2, $3; sep = ", " }'
}
# One field of the shared progress record.
progress() { python3 "$CADRELLE_SOURCE_DIR/tests/system_shm_reader.py" | sed -n "s/^$1=//p"; }
# The number of actions in the action-time report.
actions() { grep -c '<action ' "$REPORT" 2>/dev/null || echo 0; }
# The release and component elements of the last action, one line.
last_changes() {
    awk '/<action /{ block = "" } { block = block $0 } END { print block }' RS='</action>' "$REPORT" |
        grep -o '<release [^>]*>\|<component [^>]*>' | tr '\n' ' '
}
has() { [[ "$1" == *"$2"* ]]; }
# The status attribute of the last action.
status_of_last() { awk '/<action /{ s = $0 } END { print s }' RS='</action>' "$REPORT" | grep -o 'status="[a-z]*"' | head -1; }
# Runs the installer and fails the test on another exit code.
run() {
    local _label=$1 want=$2
    shift 2
    capture /tmp/sample-install-stderr "$CADRELLE" "$@" --source "$S"
    if [ "$GOT_RC" != "$want" ]; then
        echo "FAIL: $_label: exit code $GOT_RC, want $want"
        echo "  stdout: $GOT_OUT"
        echo "  stderr: $(tail -n 30 /tmp/sample-install-stderr)"
        FAILED=1
        return 1
    fi
    echo "ok: $_label"
}

# ---- a dry run shows the plan and changes nothing

PLAN="  1. [I] orvik-core-18.1.2-1.amd64$NL  2. [I] orvik-dns-18.1.2-1.amd64$NL  3. [I] orvik-mail-18.1.2-1.amd64$NL"
PLAN+="  4. [I] orvik-panel-18.1.2-1.amd64$NL  5. [I] orvik-web-18.1.2-1.amd64$NL"
run "install --dry-run" 0 install orvik-18.1 --dry-run
expect "dry run: the plan names the release's packages" [ "$GOT_OUT" = "$PLAN" ]
run "install --dry-run --xml" 0 install orvik-18.1 --dry-run --xml
expect "dry run, XML: five build packages with their real sizes" \
    grep -q '<build_packages install_num="5" upgrade_num="0" remove_num="0" bytes="[0-9]*"><package action="install" name="orvik-core" version="18.1.2-1" release="1" arch="amd64" size="'"$(stat -c %s "$SAMPLE/orvik/deb12/18.1/dist/orvik-core_18.1.2-1_amd64.deb")"'" />' \
    <<<"$GOT_OUT"
expect "dry run: nothing installed" [ -z "$(installed)" -a ! -e "$ORP/version" ]
expect "dry run: the APT sources are as before" [ -z "$(ls -A "$LISTS")" ]

# ---- an installation that dpkg cannot finish, then its re-run

# A package of another name owns a file of orvik-core: dpkg refuses to
# overwrite it.
mkdir -p /tmp/blocker/DEBIAN /tmp/blocker/usr/local/orp
printf 'Package: orvik-blocker\nVersion: 1\nArchitecture: all\nMaintainer: Tests <tests@example.invalid>\nDescription: owns a file of orvik-core\n' \
    >/tmp/blocker/DEBIAN/control
echo blocker >/tmp/blocker/usr/local/orp/version
dpkg-deb --root-owner-group --build /tmp/blocker /tmp/blocker.deb >/dev/null && dpkg -i /tmp/blocker.deb >/dev/null ||
    { echo "the blocking package did not install"; exit 1; }
run "install fails when dpkg does" 1 install orvik-18.0 --preset Minimal
expect "failed run: the error is told" has "$GOT_OUT" "ERROR: An error occurred on attempt to install packages."
expect "failed run: the progress record is failed" [ "$(progress failed)" = 1 ]
expect "failed run: the action-time report records the failure" [ "$(actions)" = 1 -a "$(status_of_last)" = 'status="failed"' ]
expect "failed run: the temporary APT list is gone, no product list stays" [ -z "$(ls -A "$LISTS")" ]
dpkg --purge orvik-blocker >/dev/null

# The re-run in the background, as scripts start it: XML output, then the
# status query until the installer is done. The status query reads the
# progress record, and removes it once the installer has finished.
run "the re-run starts in the background" 0 install orvik-18.0 --preset Minimal --xml
expect "re-run: the status document says it started" \
    [ "$GOT_OUT" = "$DECL<cadrelle status=\"install_ok\" error_message=\"Installation started\" />$NL" ]
for _ in $(seq 240); do
    status=$("$CADRELLE" --query-status 2>/dev/null)
    [[ "$status" == *"is not running"* ]] && break
    sleep 0.5
done
expect "re-run: the status query tells it finished, from the progress record" \
    has "$status" "${NL}Cadrelle finished. $NL${NL}Overall progress: 4/4: - Applying changes to the system$NL"
expect "re-run: base of 18.0 installed" [ "$(installed)" = "orvik-core 18.0.4-1, orvik-panel 18.0.4-1" ]
expect "re-run: the maintainer script ran" [ "$(cat "$ORP/var/orvik-core.state")" = "configured 18.0.4-1" ]
expect "re-run: a second record, successful, of the base installed" \
    [ "$(actions)" = 2 -a "$(status_of_last)" = 'status="success"' ]
expect "re-run: the record names the release and the component" \
    [ "$(last_changes)" = '<release version="" new_version="orvik-18.0" mode="install" /> <component name="orvik/base" mode="I" /> ' ]

# ---- an upgrade with its XML status document

run "upgrade --xml" 0 upgrade orvik-18.1 --xml --skip-patch
expect "upgrade: the status document" [ "$GOT_OUT" = "$DECL<cadrelle status=\"ok\" />$NL" ]
expect "upgrade: the progress record is finished, not failed" [ "$(progress finished)/$(progress failed)" = 1/0 ]
expect "upgrade: the base is at 18.1" [ "$(installed)" = "orvik-core 18.1.2-1, orvik-panel 18.1.2-1" ]
expect "upgrade: the report records the upgrade" \
    [ "$(last_changes)" = '<release version="orvik-18.0" new_version="orvik-18.1" mode="upgrade" /> <component name="orvik/base" mode="U" from="18.0.4-1" to="18.1.2-1" /> ' ]
expect "upgrade: --skip-patch left the patch out" \
    [ "$(cat "$ORP/share/motd.txt")" = "Welcome to Orvik 18.1.2." -a ! -e "$ORP/var/patch-level" ]

# ---- the patches-only run: no package is due, the sample patch is

cp -a /var/lib/dpkg/status /tmp/sample-install-dpkg-status
run "update applies the patch" 0 update orvik
expect "patch: told on the console" has "$GOT_ERR" "Patches were installed successfully."
expect "patch: no package changed" cmp -s /var/lib/dpkg/status /tmp/sample-install-dpkg-status
expect "patch: the file item replaced the welcome text" [ "$(cat "$ORP/share/motd.txt")" = "Welcome to Orvik 18.1.2 (patch 1)." ]
expect "patch: the new file item made its file with its mode" [ "$(stat -c %a "$ORP/share/patch-notes.txt")" = 644 ]
expect "patch: the command item ran" [ "$(cat "$ORP/var/patch-level")" = 1 ]
expect "patch: recorded as installed" grep -q '<product id="orvik" version="18.1.2" [^>]*>[[:space:]]*<patch version="1" timestamp="1718600000" installed-at="[0-9T]*" revision="r1" />' \
    <<<"$(tr -d '\n' <"$PATCHES")"
expect "patch: the report records a patch run" [ "$(last_changes)" = '<release version="orvik-18.1" mode="mu_install" /> ' -a "$(status_of_last)" = 'status="success"' ]

rm "$ORP/var/patch-level"
n=$(actions)
run "update again" 0 update orvik
expect "again: the patch is not applied twice" [ ! -e "$ORP/var/patch-level" -a "$(actions)" = "$n" ]
expect "again: nothing to do is told" has "$GOT_OUT$GOT_ERR" "You already have the latest version of product(s)"

# ---- the base component cannot be removed from the command line either

REFUSED="The component Orvik base system cannot be removed."
cp -a /var/lib/dpkg/status /tmp/sample-install-dpkg-status
run "remove base --dry-run is refused" 1 remove orvik --components base --dry-run
expect "remove base --dry-run: the wizard's user error" [ "$GOT_OUT" = "${NL}ERROR: $REFUSED$NL$NL" ]
run "remove base is refused" 1 remove orvik --components base
expect "remove base: the wizard's user error" [ "$GOT_OUT" = "${NL}ERROR: $REFUSED$NL$NL" ]
run "remove base --dry-run --xml is refused in the status document" 0 remove orvik --components base --dry-run --xml
expect "remove base --xml: the error status" \
    [ "$GOT_OUT" = "$DECL<cadrelle status=\"error\" error_message=\"$REFUSED&#x0A;\" error_class=\"user\" />$NL" ]
expect "remove base: no package changed" cmp -s /var/lib/dpkg/status /tmp/sample-install-dpkg-status
expect "remove base: the APT sources are as before" [ -z "$(ls -A "$LISTS")" ]

# ---- an upgrade leaves the patches of the release it leaves alone

run "upgrade to 18.2" 0 upgrade orvik-18.2
expect "18.2: the base is at 18.2" [ "$(installed)" = "orvik-core 18.2.0-1, orvik-panel 18.2.0-1" ]
expect "18.2: the patch of 18.1.2 is not applied again" [ ! -e "$ORP/var/patch-level" ]
expect "18.2: no patch step" eval '! has "$GOT_OUT$GOT_ERR" "Installing patches..."'
expect "18.2: the database keeps the new release only" \
    grep -q '<product id="orvik" version="18.2.0" installed-at="[0-9T]*" />' "$PATCHES"
expect "18.2: the record of 18.1.2 is gone" eval '! grep -qF "18.1.2" "$PATCHES"'

finish
