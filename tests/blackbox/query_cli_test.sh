#!/bin/bash
# The catalog queries end to end against the sample update source, read from
# a local path and over a loopback HTTP server: the listings in text and XML,
# every selector kind, the legacy equivalents, and the selector errors.
. "$(dirname "$0")/query_lib.sh"

HEAD="--- prod_id  release_id           (description)                            (tiers) ---$NL"
O180="orvik        orvik-18.0           (Orvik 18.0)                             (stable)$NL"
O181="orvik        orvik-18.1           (Orvik 18.1)                             (release)$NL"
O182="orvik        orvik-18.2           (Orvik 18.2)                             (testing)$NL"
L50="loomsite     loomsite-5.0         (LoomSite 5.0)                           (stable)$NL"
L51="loomsite     loomsite-5.1         (LoomSite 5.1)                           (beta)$NL"
LIST_ALL="$HEAD$O180$O181$O182$L50$L51"
PRODUCTS="--- prod_id  (description) ---                       $NL"
PRODUCTS+="orvik        (Orvik)                                 $NL"
PRODUCTS+="loomsite     (LoomSite)                              $NL"

X180='<release id="orvik-18.0" codename="fjord" action="install"><description>Orvik 18.0</description><version>18.0.4</version></release>'
X181='<release id="orvik-18.1" codename="skerry" action="install"><description>Orvik 18.1</description><version>18.1.2</version></release>'
X182='<release id="orvik-18.2" codename="tern" action="install"><description>Orvik 18.2</description><version>18.2.0</version></release>'
XL50='<release id="loomsite-5.0" codename="" action="install"><description>LoomSite 5.0</description><version>5.0.2</version></release>'
XL51='<release id="loomsite-5.1" codename="" action="install"><description>LoomSite 5.1</description><version>5.1.0</version></release>'
XPRODUCTS='<products><product id="orvik" description="Orvik" /><product id="loomsite" description="LoomSite" /></products>'

NO_MATCH="Selector 'nosuch' does not match any product ID, release ID, release tier, or release version. Use either 'list' or 'list-all' command to list known entities."
NO_MATCH_XML="Selector &apos;nosuch&apos; does not match any product ID, release ID, release tier, or release version. Use either &apos;list&apos; or &apos;list-all&apos; command to list known entities.&#x0A;"

COMPONENTS_181="  base              [install] - Orvik base system$NL"
COMPONENTS_181+="  web               [install] - Web hosting$NL"
COMPONENTS_181+="  mail-antispam     [install] - Spam filter for the mail server$NL"
COMPONENTS_181+="  mail-webmail      [install] - Webmail$NL"
COMPONENTS_181+="  mail              [install] - Mail server$NL"
COMPONENTS_181+="  dns               [install] - DNS server$NL"
# The distribution's own sources: a local stand-in of Debian 12.
stand_in_apt

# queries LABEL SOURCE: the same answers whatever the kind of source.
queries() {
    local at=$1 src=$2
    check "$at: list-all" 0 "$LIST_ALL" -- "$CADRELLE" list-all --source "$src"
    check "$at: list-all --xml" 0 "$DECL<cadrelle status=\"ok\"><releases>$X180$X181$X182$XL50$XL51</releases></cadrelle>$NL" \
        -- "$CADRELLE" list-all --xml --source "$src"
    check "$at: list (products)" 0 "$PRODUCTS" -- "$CADRELLE" list --source "$src"
    check "$at: list --xml (products)" 0 "$DECL<cadrelle status=\"ok\">$XPRODUCTS</cadrelle>$NL" \
        -- "$CADRELLE" list --xml --source "$src"
    # Product id: the product's releases within the default tiers.
    check "$at: list orvik" 0 "$HEAD$O180$O181" -- "$CADRELLE" list orvik --source "$src"
    check "$at: list loomsite --xml" 0 "$DECL<cadrelle status=\"ok\"><releases>$XL50</releases></cadrelle>$NL" \
        -- "$CADRELLE" list loomsite --xml --source "$src"
    # Tiers: orvik unless a product is named; "all" switches the filter off.
    check "$at: list stable" 0 "$HEAD$O180" -- "$CADRELLE" list stable --source "$src"
    check "$at: list testing release" 0 "$HEAD$O181$O182" -- "$CADRELLE" list testing release --source "$src"
    check "$at: list all" 0 "$HEAD$O180$O181$O182" -- "$CADRELLE" list all --source "$src"
    check "$at: list loomsite all" 0 "$HEAD$L50$L51" -- "$CADRELLE" list loomsite all --source "$src"
    check "$at: list beta (no orvik release in it)" 0 "$HEAD" -- "$CADRELLE" list beta --source "$src"
    # An exact release (by version with its product, or by id) asks for its
    # components or installation types, which need the loaded builds.
    # The component listing sets up the APT sources of the selected build
    # (signed with the key its build file carries) and its addon's.
    check "$at: list orvik 18.1.2" 0 "$COMPONENTS_181" -- "$CADRELLE" list orvik 18.1.2 --source "$src"
    check "$at: list orvik-18.2 --presets" 0 "$PRESETS" -- "$CADRELLE" list orvik-18.2 --presets --source "$src"
    # Selector errors.
    check "$at: list nosuch" 1 "${NL}ERROR: $NO_MATCH$NL$NL" -- "$CADRELLE" list nosuch --source "$src"
    check "$at: list nosuch --xml" 0 \
        "$DECL<cadrelle status=\"error\" error_message=\"$NO_MATCH_XML\" error_class=\"user\" />$NL" \
        -- "$CADRELLE" list nosuch --xml --source "$src"
    expect "$at: the XML error also goes to standard error" grep -qxF "ERROR: $NO_MATCH" /tmp/query-stderr
    check "$at: list orvik loomsite" 1 \
        "${NL}ERROR: Cannot select multiple products at once: orvik, loomsite. Only one of them can be selected.$NL$NL" \
        -- "$CADRELLE" list orvik loomsite --source "$src"
    check "$at: list 18.1.2 without product" 1 \
        "${NL}ERROR: A product ID must be specified along with the version '18.1.2' to specify a release$NL$NL" \
        -- "$CADRELLE" list 18.1.2 --source "$src"
    check "$at: list --presets without release" 1 \
        "${NL}ERROR: Options --presets, --components, and --options require exact release to be specified either as release ID or product ID and version$NL$NL" \
        -- "$CADRELLE" list --presets --source "$src"
    # The legacy options: the release listings are of the selected product
    # (orvik unless another is selected before them).
    check "$at: --show-all-releases" 0 "$HEAD$O180$O181$O182" -- "$CADRELLE" --show-all-releases --source "$src"
    check "$at: --show-all-releases of loomsite" 0 "$HEAD$L50$L51" \
        -- "$CADRELLE" --select-product-id loomsite --show-all-releases --source "$src"
    check "$at: --show-releases --enable-xml-output" 0 \
        "$DECL<cadrelle status=\"ok\"><releases>$X180$X181</releases></cadrelle>$NL" \
        -- "$CADRELLE" --show-releases --enable-xml-output --source "$src"
    check "$at: --show-releases --all-versions" 0 "$HEAD$O180$O181$O182" \
        -- "$CADRELLE" --show-releases --all-versions --source "$src"
    check "$at: --show-os-list" 0 "     Debian12: 18.2.inf3$NL" \
        -- "$CADRELLE" --show-os-list --select-release-latest --source "$src"
    check "$at: --show-os-list --enable-xml-output" 0 \
        "$DECL<cadrelle status=\"error\" error_message=\"The options --enable-xml-output and --show-os-list cannot be used at once.&#x0A;\" error_class=\"user\" />$NL" \
        -- "$CADRELLE" --show-os-list --select-release-latest --enable-xml-output --source "$src"
}

# The README's commands, from the top of the repository.
cd "$CADRELLE_SOURCE_DIR"
check "README: list-all" 0 "$LIST_ALL" -- "$CADRELLE" list-all --source ./examples/sample-source/
check "README: legacy --show-all-releases" 0 "$HEAD$O180$O181$O182" \
    -- "$CADRELLE" --show-all-releases --source ./examples/sample-source/
cd /

queries local "$SAMPLE/"

# Over HTTP the catalog files are downloaded into the target directory.
rm -rf /tmp/query-www && mkdir -p /tmp/query-www
cp -r "$SAMPLE" /tmp/query-www/sample
start_http /tmp/query-www
queries http "$HTTP_URL/sample/"
expect "http: the index was fetched over HTTP" grep -q "^GET /sample/products.inf3 200" "$HTTP_LOG"
check "http: the index named in the location" 0 "$LIST_ALL" \
    -- "$CADRELLE" list-all --source "$HTTP_URL/sample/products.inf3"
out=$("$CADRELLE" list-all --source "$HTTP_URL/nothing/" 2>/dev/null; echo "rc=$?")
expect "http: a source without a catalog fails" test "${out##*rc=}" = 1
expect "http: ... naming the catalog files it tried" grep -q \
    "^ERROR: Failed to read product information from the file : Can't process products.inf3: Failed to download the file $HTTP_URL/nothing/products.inf3:$" <<<"$out"

# A word that is a tier and a version at once is refused, locally and over
# HTTP.
cp -r "$SAMPLE" /tmp/query-www/ambiguous
sed -i 's/tags="testing"/tags="testing,18.1.2"/' /tmp/query-www/ambiguous/orvik/orvik.inf3
AMBIGUOUS="${NL}ERROR: Selector '18.1.2' is ambiguous. Use either 'list' or 'list-all' command to list known entities.$NL$NL"
check "local: an ambiguous selector" 1 "$AMBIGUOUS" -- "$CADRELLE" list orvik 18.1.2 --source /tmp/query-www/ambiguous/
check "http: an ambiguous selector" 1 "$AMBIGUOUS" -- "$CADRELLE" list orvik 18.1.2 --source "$HTTP_URL/ambiguous/"

finish
