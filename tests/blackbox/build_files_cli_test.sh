#!/bin/bash
# Build files as a dry run meets them, on copies of the sample update source
# with one build file changed: a missing required attribute fails the run
# with its carried text (". Error while parse " and the local path after
# the sections that follow the product); an included file is looked for
# beside the build file that includes it, locally and over HTTP; an
# examination interrupted by SIGINT counts as critical and stops the run.
. "$(dirname "$0")/query_lib.sh"
grep -q ' /usr/local .* - overlay ' /proc/self/mountinfo || { echo "needs the namespace of tests/nsrun.sh"; exit 1; }

W=/tmp/build-files
BUILD=orvik/deb12/18.1.inf3
rm -rf "$W" && mkdir -p "$W"
stand_in_apt

# fresh NAME: a new copy of the sample as $W/NAME; sets COPY and FILE.
fresh() {
    COPY=$W/$1
    cp -r "$SAMPLE" "$COPY"
    FILE=$COPY/$BUILD
}
dry_run() { capture "$W/stderr" "$CADRELLE" install orvik-18.1 --dry-run --source "$1"; }
# The line of the status output that starts with "ERROR: ".
error_line() { sed -n 's/^ERROR: //p' <<<"$GOT_OUT"; }

# ---- required attributes keep their carried texts

# Each case: label, sed expression on the build file, the error line ('@'
# stands for the build file's local path).
while IFS='|' read -r label edit want; do
    fresh "attr-$RANDOM"
    sed -i -e "$edit" "$FILE"
    dry_run "$COPY/"
    want=${want//@/$FILE}
    expect "$label: fails" test "$GOT_RC" = 1
    expect "$label: the carried text" test "$(error_line)" = "$want"
    [ "$(error_line)" = "$want" ] || echo "  got: $(error_line)"
done <<'EOF'
root without environment|s# environment=""##|The attribute environment was not found.
root without build_dir|s# build_dir="[^"]*"##|The attribute build_dir was not found.. Error while parse @
include without config|s#<component name="web"#<include/><component name="web"#|The attribute config was not found.. Error while parse @
removable package without name|s#</build>#<removable_packages><package/></removable_packages></build>#|The attribute name was not found.. Error while parse @
ext_catalog without url|s#</build>#<ext_catalog/></build>#|The attribute url was not found.. Error while parse @
EOF

# ---- an included file lies beside its build file

INCLUDED="  included components inside .build.inf3 temporary not supported"
fresh include
sed -i 's|<component name="web"|<include config="more.inf3"/><component name="web"|' "$FILE"
cp "$FILE" "$COPY/orvik/deb12/more.inf3"
dry_run "$COPY/"
expect "include, local: fails as unsupported, after finding the file" test "$(error_line)" = "$INCLUDED"
[ "$(error_line)" = "$INCLUDED" ] || echo "  got: $GOT_OUT"
start_http "$W"
dry_run "$HTTP_URL/include/products.inf3"
expect "include, HTTP: fails as unsupported, after finding the file" test "$(error_line)" = "$INCLUDED"
expect "include, HTTP: fetched beside the build file" grep -q "^GET /include/orvik/deb12/more.inf3 200" "$HTTP_LOG"
expect "include, HTTP: not looked for at the source root" eval '! grep -q "^GET /include/more.inf3" "$HTTP_LOG"'
stop_http

# ---- an examination ended by SIGINT is critical

fresh examine
printf '#!/bin/sh\nkill -INT $$\n' >"$COPY/orvik/deb12/interrupted.sh"
sed -i 's|</build>|<examine scope="pre_install" name="interrupted" script="interrupted.sh"/></build>|' "$FILE"
dry_run "$COPY/"
expect "examination by SIGINT: the run stops" test "$GOT_RC" = 1
expect "examination by SIGINT: as a critical issue" \
    grep -q "^ERROR: Components and product validation detected at least one important issue:" <<<"$GOT_OUT"
expect "examination by SIGINT: no plan is shown" eval '! grep -q "\[I\] orvik-core" <<<"$GOT_OUT"'

finish
