#!/bin/bash
# Catalog edge cases end to end: update source locations that name nothing,
# an index file the reader cannot use, a product entry without a file, the
# built-in default source, and a stop request while the catalog downloads.
. "$(dirname "$0")/query_lib.sh"

# An empty location would read the root directory: refused before any read.
NOT_URL="${NL}ERROR: Please specify a URL in the format protocol://path$NL$NL"
for src in "" "http://"; do
    check "--source '$src' is refused" 1 "$NOT_URL" -- "$CADRELLE" list-all --source "$src"
    check "--source '$src' is refused (legacy options)" 1 "$NOT_URL" -- "$CADRELLE" --show-all-releases --source "$src"
done

# The built-in default: HTTPS on a reserved domain (no network here, so the
# attempt fails and names it).
capture /tmp/query-stderr "$CADRELLE" list-all
expect "the default source is https://updates.orvik.example/" \
    eval '[[ "$GOT_RC" = 1 && "$GOT_OUT" == *"https://updates.orvik.example/products.inf3"* ]]'

# An index with no element at all: the reason is named.
rm -rf /tmp/edge && mkdir -p /tmp/edge/noroot /tmp/edge/noref/orvik
printf '<?xml version="1.0"?>\n<!-- nothing here -->\n' >/tmp/edge/noroot/products.inf3
ADVICE="Not all packages were installed.${NL}Please resolve this issue and try to install the packages again.${NL}If you cannot resolve the issue on your own, contact product technical support for assistance.$NL"
check "an index without a root element" 1 \
    "${NL}ERROR: Can't parse /tmp/edge/noroot/products.inf3: An XML root element was not found in the file /tmp/edge/noroot/products.inf3$NL$ADVICE" \
    -- "$CADRELLE" list-all --source /tmp/edge/noroot/

# A product entry without a file name, locally and over HTTP: the
# installer's own refusal, not a file-system error.
cat >/tmp/edge/noref/products.inf3 <<'EOF'
<?xml version="1.0"?>
<vendors><vendor><products><product id="orvik" name="Orvik"/></products></vendor></vendors>
EOF
UNSAFE="${NL}ERROR: The path '' given by the installation source leads outside its directory.$NL$ADVICE"
check "a product entry without reference (local)" 1 "$UNSAFE" -- "$CADRELLE" list-all --source /tmp/edge/noref/
start_http /tmp/edge/noref
check "a product entry without reference (HTTP)" 1 "$UNSAFE" -- "$CADRELLE" list-all --source "$HTTP_URL/"
stop_http

# A stop request while the first index candidate downloads ends the run as
# interrupted; the second candidate is never tried.
mkdir -p /tmp/edge/slow
cp -r "$SAMPLE"/. /tmp/edge/slow/
mv /tmp/edge/slow/products.inf3 /tmp/edge/slow/versions.inf3
{ echo '<?xml version="1.0"?>'; head -c 3000000 /dev/zero | tr '\0' ' '; echo '<vendors/>'; } \
    >/tmp/edge/slow/products.inf3
start_http /tmp/edge/slow
"$CADRELLE" list-all --source "$HTTP_URL/_/slow/" >/tmp/edge/out 2>/tmp/edge/err &
pid=$!
for _ in $(seq 200); do grep -q "GET /_/slow/products.inf3" "$HTTP_LOG" 2>/dev/null && break; sleep 0.05; done
sleep 0.5
kill -INT "$pid"
wait "$pid"
rc=$?
expect "interrupted: exit code 1" test "$rc" = 1
expect "interrupted: told so" grep -q "^ERROR: Interrupted by user$" /tmp/edge/out
expect "interrupted: no second candidate" eval '! grep -q versions.inf3 "$HTTP_LOG"'
stop_http
rm -rf /tmp/edge

finish
