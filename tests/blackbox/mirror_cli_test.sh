#!/bin/bash
# Mirror mode end to end: the sample update source, with package files and
# APT indexes added, is served over a loopback HTTP server and mirrored into
# a local directory, which then lists exactly as the original does; and the
# mode's refusals.
. "$(dirname "$0")/query_lib.sh"

WWW=/tmp/mirror-www
OUT=/tmp/mirror-out
rm -rf "$WWW" "$OUT" && mkdir -p "$WWW"
cp -r "$SAMPLE" "$WWW/sample"
S="$WWW/sample"
# The sample's package files lie beside each build file in its build
# directory, where the mirror reads them. The mirror takes the APT index from
# the apt_source path below the top of the source (not below the product's
# directory, where the sample's repositories are): an index is put there.
for d in deb12/18.0/dist deb12/mailkit-1.0/dist; do
    mkdir -p "$S/$d/dists/bookworm/main/binary-amd64"
    echo "index of $d" | gzip >"$S/$d/dists/bookworm/main/binary-amd64/Packages.gz"
done
start_http "$WWW"
SRC="$HTTP_URL/sample/products.inf3"

capture /tmp/mirror-stderr "$CADRELLE" --select-release-id=orvik-18.0 --mirror-os=18.0.inf3 --source "$SRC" \
    --target "$OUT"
expect "mirror: exit code 0" test "$GOT_RC" = 0
[ "$GOT_RC" = 0 ] || echo "  output: $GOT_OUT$GOT_ERR"
expect "mirror: the deprecation notice is shown" grep -q "Mirroring functionality might be removed" <<<"$GOT_OUT$GOT_ERR"

# Every file of the chosen builds is in the mirror, byte for byte, and
# nothing of the builds that were not asked for.
(cd "$S" && find . -type f | sort) >/tmp/mirror-src.list
(cd "$OUT" && find . -type f | sort) >/tmp/mirror-out.list
for f in ./products.inf3 ./orvik/orvik.inf3 ./orvik/deb12/18.0.inf3 ./addons/deb12/mailkit-1.0.inf3 \
    ./orvik/deb12/18.0/dist/orvik-dns_18.0.4-1_amd64.deb \
    ./addons/deb12/mailkit-1.0/dist/mailkit-webmail_1.0-1_amd64.deb \
    ./deb12/18.0/dist/dists/bookworm/main/binary-amd64/Packages.gz \
    ./deb12/mailkit-1.0/dist/dists/bookworm/main/binary-amd64/Packages.gz; do
    expect "mirror: $f copied" cmp -s "$S/$f" "$OUT/$f"
done
expect "mirror: only files of the source" test -z "$(comm -13 /tmp/mirror-src.list /tmp/mirror-out.list)"
expect "mirror: the other builds stay out" test ! -e "$OUT/orvik/deb12/18.1.inf3"

# The mirror lists as the original.
for q in list-all list "list orvik" "--show-os-list --select-release-latest"; do
    capture /tmp/mirror-stderr "$CADRELLE" $q --source "$SRC"
    want_out=$GOT_OUT want_rc=$GOT_RC
    check "listing from the mirror: $q" "$want_rc" "$want_out" -- "$CADRELLE" $q --source "$OUT/"
done

# A second run fetches only what has no correct copy: the build file once.
: >"$HTTP_LOG"
"$CADRELLE" --select-release-id=orvik-18.0 --mirror-os=18.0.inf3 --source "$SRC" --target "$OUT" >/dev/null 2>&1
expect "mirror again: the build file once" test "$(grep -c 'GET /sample/orvik/deb12/18.0.inf3 200' "$HTTP_LOG")" = 1

ERR_LOCAL="${NL}ERROR: Specify a remote server that you want to mirror.$NL$NL"
check "a local source is refused" 1 "$ERR_LOCAL" \
    -- "$CADRELLE" --select-release-id=orvik-18.0 --mirror-os=18.0.inf3 --source "$S/" --target /tmp/mirror-x
check "an unknown release" 1 \
    "${NL}ERROR: The specified release version is not present on the server.${NL}To find out which release versions are available, run the Orvik Installer utility with the --show-releases option or the 'list' command.$NL$NL" \
    -- "$CADRELLE" --select-release-id=orvik-9 --mirror-os=18.0.inf3 --source "$SRC" --target /tmp/mirror-x
check "an unknown build" 1 \
    "${NL}ERROR: The specified product build is not available.${NL}Specify another build using the --mirror-os option.$NL$NL" \
    -- "$CADRELLE" --select-release-id=orvik-18.1 --mirror-os=18.0.inf3 --source "$SRC" --target /tmp/mirror-x
expect "unknown build: the log names it" grep -q "Unable to find build 18.0.inf3 in release orvik-18.1" \
    <<<"$GOT_OUT$(cat /tmp/query-stderr)"

finish
