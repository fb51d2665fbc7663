#!/bin/bash
# Mirror mode end to end: the sample update source is served over a loopback
# HTTP server and mirrored into a local directory, which then lists exactly
# as the original does, and from which APT installs the signed packages
# (dry run and real installation, inside the namespace); and the mode's
# refusals.
. "$(dirname "$0")/query_lib.sh"
grep -q ' /usr/local .* - overlay ' /proc/self/mountinfo || { echo "needs the namespace of tests/nsrun.sh"; exit 1; }

WWW=/tmp/mirror-www
OUT=/tmp/mirror-out
rm -rf "$WWW" "$OUT" && mkdir -p "$WWW"
cp -r "$SAMPLE" "$WWW/sample"
S="$WWW/sample"
start_http "$WWW"
SRC="$HTTP_URL/sample/products.inf3"

capture /tmp/mirror-stderr "$CADRELLE" --select-release-id=orvik-18.1 --mirror-os=18.1.inf3 --source "$SRC" \
    --target "$OUT"
expect "mirror: exit code 0" test "$GOT_RC" = 0
[ "$GOT_RC" = 0 ] || echo "  output: $GOT_OUT$GOT_ERR"
expect "mirror: the deprecation notice is shown" grep -q "Mirroring functionality might be removed" <<<"$GOT_OUT$GOT_ERR"

# The catalog, the chosen build and the addon build that fits it, the patch
# list with its files, and each build's signed APT repository whole, where
# the build's apt_source puts it below its product's directory: byte for
# byte, and nothing of the builds that were not asked for.
(cd "$S" && find . -type f | sort) >/tmp/mirror-src.list
(cd "$OUT" && find . -type f | sort) >/tmp/mirror-out.list
want_files="./products.inf3 ./orvik/orvik.inf3 ./orvik/deb12/18.1.inf3 ./addons/deb12/mailkit-1.0.inf3
    ./orvik/deb12/patches/18.1.xml ./orvik/deb12/patches/18.1.2/motd.txt ./orvik/deb12/patches/18.1.2/patch-notes.txt"
for repo in orvik/deb12/18.1/dist addons/deb12/mailkit-1.0/dist; do
    want_files+=" $(grep "^\./$repo/" /tmp/mirror-src.list | tr '\n' ' ')"
done
for f in $want_files; do
    expect "mirror: $f copied" cmp -s "$S/$f" "$OUT/$f"
done
expect "mirror: the signed listing is among them" test -s "$OUT/orvik/deb12/18.1/dist/dists/bookworm/InRelease" \
    -a -s "$OUT/orvik/deb12/18.1/dist/dists/bookworm/Release.gpg"
expect "mirror: only files of the source" test -z "$(comm -13 /tmp/mirror-src.list /tmp/mirror-out.list)"
expect "mirror: the other builds stay out" test ! -e "$OUT/orvik/deb12/18.0.inf3" -a ! -e "$OUT/orvik/deb12/18.0"

# The mirror lists as the original.
for q in list-all list "list orvik" "--show-os-list --select-release-latest"; do
    capture /tmp/mirror-stderr "$CADRELLE" $q --source "$SRC"
    want_out=$GOT_OUT want_rc=$GOT_RC
    check "listing from the mirror: $q" "$want_rc" "$want_out" -- "$CADRELLE" $q --source "$OUT/"
done

# A second run fetches only what has no correct copy: the build file once,
# no package.
: >"$HTTP_LOG"
"$CADRELLE" --select-release-id=orvik-18.1 --mirror-os=18.1.inf3 --source "$SRC" --target "$OUT" >/dev/null 2>&1
expect "mirror again: the build file once" test "$(grep -c 'GET /sample/orvik/deb12/18.1.inf3 200' "$HTTP_LOG")" = 1
expect "mirror again: no package" test "$(grep -c '\.deb ' "$HTTP_LOG")" = 0

# APT takes the mirror as it takes the source: the repositories are signed
# by the key of the build files, the packages are where the indexes say.
stand_in_apt
rm -rf /usr/local/orp /var/log/orvik /root/.cadrelle
# What apt would say of a repository it does not trust.
distrust() { grep -i -e 'is not signed' -e 'unauthenticated packages' -e 'NO_PUBKEY' -e 'cannot be authenticated' \
    -e 'trusted=yes' /tmp/mirror-stderr /var/log/orvik/install/cadrelle3.log 2>/dev/null; }
capture /tmp/mirror-stderr "$CADRELLE" install orvik-18.1 --dry-run --source "$SAMPLE/"
PLAN=$GOT_OUT
capture /tmp/mirror-stderr "$CADRELLE" install orvik-18.1 --dry-run --source "$OUT/"
expect "dry run from the mirror: exit code 0" test "$GOT_RC" = 0
expect "dry run from the mirror: the plan of the source" test -n "$PLAN" -a "$GOT_OUT" = "$PLAN"
expect "dry run from the mirror: apt trusts it" test -z "$(distrust)"
[ "$GOT_RC" = 0 ] || tail -n 20 /tmp/mirror-stderr
capture /tmp/mirror-stderr "$CADRELLE" install orvik-18.1 --preset Minimal --source "$OUT/"
expect "installation from the mirror: exit code 0" test "$GOT_RC" = 0
[ "$GOT_RC" = 0 ] || tail -n 20 /tmp/mirror-stderr
expect "installation from the mirror: apt trusts it" test -z "$(distrust)"
expect "installation from the mirror: the packages" test "$(dpkg-query -W -f='${Package} ${Version}\n' 'orvik-*' | tr '\n' ' ')" = \
    "orvik-core 18.1.2-1 orvik-panel 18.1.2-1 "
expect "installation from the mirror: the mirrored patch applied" \
    test "$(cat /usr/local/orp/share/motd.txt)" = "Welcome to Orvik 18.1.2 (patch 1)."

ERR_LOCAL="${NL}ERROR: Specify a remote server that you want to mirror.$NL$NL"
check "a local source is refused" 1 "$ERR_LOCAL" \
    -- "$CADRELLE" --select-release-id=orvik-18.1 --mirror-os=18.1.inf3 --source "$S/" --target /tmp/mirror-x
check "an unknown release" 1 \
    "${NL}ERROR: The specified release version is not present on the server.${NL}To find out which release versions are available, run the Orvik Installer utility with the --show-releases option or the 'list' command.$NL$NL" \
    -- "$CADRELLE" --select-release-id=orvik-9 --mirror-os=18.0.inf3 --source "$SRC" --target /tmp/mirror-x
expect "unknown release: the log names it with two blanks" grep -qF "Unable to find release with ID(s)  'orvik-9'" \
    <<<"$GOT_OUT$(cat /tmp/query-stderr)"
check "an unknown build" 1 \
    "${NL}ERROR: The specified product build is not available.${NL}Specify another build using the --mirror-os option.$NL$NL" \
    -- "$CADRELLE" --select-release-id=orvik-18.1 --mirror-os=18.0.inf3 --source "$SRC" --target /tmp/mirror-x
expect "unknown build: the log names it" grep -q "Unable to find build 18.0.inf3 in release orvik-18.1" \
    <<<"$GOT_OUT$(cat /tmp/query-stderr)"

# A file the source lacks fails the mirror and leaves no side file of the
# fetch behind, not even an empty one.
cp -r "$S" "$WWW/broken"
rm "$WWW/broken/orvik/deb12/18.1/dist/orvik-web_18.1.2-1_amd64.deb"
rm -rf /tmp/mirror-broken
capture /tmp/mirror-stderr "$CADRELLE" --select-release-id=orvik-18.1 --mirror-os=18.1.inf3 \
    --source "$HTTP_URL/broken/products.inf3" --target /tmp/mirror-broken
expect "missing file: the mirror fails" test "$GOT_RC" = 1
expect "missing file: named" grep -q "orvik-web_18.1.2-1_amd64.deb" <<<"$GOT_OUT"
expect "missing file: no side file left" test -z "$(find /tmp/mirror-broken -name '*.tmp')"

finish
