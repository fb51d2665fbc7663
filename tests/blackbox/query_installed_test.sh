#!/bin/bash
# The catalog queries with products installed (dummy packages in a dpkg
# database of the test's own): the installed release in the listings, the
# update check, and the commands whose selectors depend on what is
# installed.
. "$(dirname "$0")/query_lib.sh"

SRC="$SAMPLE/"
HEAD="--- prod_id  release_id           (description)                            (tiers) ---$NL"
O180="orvik        orvik-18.0           (Orvik 18.0)                             (currently installed)$NL"
O181="orvik        orvik-18.1           (Orvik 18.1)                             (release)$NL"
O182="orvik        orvik-18.2           (Orvik 18.2)                             (testing)$NL"
L50="loomsite     loomsite-5.0         (LoomSite 5.0)                           (stable)$NL"
L51="loomsite     loomsite-5.1         (LoomSite 5.1)                           (currently installed)$NL"
PRODUCTS="--- prod_id  (description) ---                       $NL"
PRODUCTS+="orvik        (Orvik)                                 $NL"
PRODUCTS+="loomsite     (LoomSite)                              $NL"
XO180='<release id="orvik-18.0" codename="fjord" action="up2date"><description>Orvik 18.0</description><version>18.0.4</version></release>'
XO181='<release id="orvik-18.1" codename="skerry" action="update"><description>Orvik 18.1</description><version>18.1.2</version></release>'
XO182='<release id="orvik-18.2" codename="tern" action="upgrade"><description>Orvik 18.2</description><version>18.2.0</version></release>'
NO_RELEASE="The 'upgrade' command requires the release to be explicitly specified. Make sure that either both product ID and release version, or release ID are present on the command line. Consult the table above or the output of the 'list' command for possible values."
NO_RELEASE_XML="The &apos;upgrade&apos; command requires the release to be explicitly specified. Make sure that either both product ID and release version, or release ID are present on the command line. Consult the table above or the output of the &apos;list&apos; command for possible values."
NO_PRODUCT="The 'upgrade' command requires the release to be explicitly specified. Start by adding to the command line the ID of the product you wish to upgrade to from the table above or from the 'list' command output."
# The release listings load the installed release's build and set up its
# APT sources; the installations are dry runs, which leave the installed
# products as they are for the checks after them.
# apt plans against the namespace's own dpkg database, where orvik-core is
# not installed: the plans bring it along as well.
DRY_UPGRADE="  1. [I] orvik-panel-18.2.0-1.amd64$NL  2. [U] orvik-core-18.2.0-1.amd64$NL"
DRY_UPDATE="  1. [I] orvik-panel-18.0.4-1.amd64$NL  2. [U] orvik-core-18.0.4-1$NL"
DRY_ADD="  1. [I] orvik-web-18.0.4-1.amd64$NL  2. [U] orvik-core-18.0.4-1$NL"
stand_in_apt

make_dpkg_db
check "nothing installed: update" 1 \
    "${NL}ERROR: No products are installed yet. Use the 'install' command to install one first.$NL$NL" \
    -- "$CADRELLE" update --source "$SRC"
check "nothing installed: the update check names the product" 1 \
    "${NL}ERROR: The product 'orvik' is not installed yet.$NL$NL" \
    -- "$CADRELLE" --check-updates --source "$SRC"

install_deb orvik-core 18.0.4-1
check "list orvik" 0 "$HEAD$O180$O181" -- "$CADRELLE" list orvik --source "$SRC"
check "list-all --xml" 0 \
    "$DECL<cadrelle status=\"ok\"><releases>$XO180$XO181$XO182<release id=\"loomsite-5.0\" codename=\"\" action=\"install\"><description>LoomSite 5.0</description><version>5.0.2</version></release><release id=\"loomsite-5.1\" codename=\"\" action=\"install\"><description>LoomSite 5.1</description><version>5.1.0</version></release></releases></cadrelle>$NL" \
    -- "$CADRELLE" list-all --xml --source "$SRC"
# The installed release's build is loaded: only orvik-core of its base
# component is installed, so the update check offers the rest as an update.
XO180U='<release id="orvik-18.0" codename="fjord" action="update" update_grade="major"><patches /><description>Orvik 18.0</description><version>18.0.4</version></release>'
check "--check-updates --enable-xml-output" 0 "$DECL<cadrelle status=\"ok\"><releases>$XO180U$XO181</releases></cadrelle>$NL" \
    -- "$CADRELLE" --check-updates --enable-xml-output --source "$SRC"
# upgrade without a release: the one installed product stands in, its
# releases are shown and the run fails.
check "upgrade" 1 "$HEAD$O180$O181${NL}ERROR: $NO_RELEASE$NL$NL" -- "$CADRELLE" upgrade --source "$SRC"
check "upgrade --xml" 0 \
    "$DECL<cadrelle status=\"error\" error_message=\"$NO_RELEASE_XML&#x0A;\" error_class=\"user\" />$NL" \
    -- "$CADRELLE" upgrade --xml --source "$SRC"
check "upgrade 18.2.0 reaches the installation" 0 "$DRY_UPGRADE" -- "$CADRELLE" upgrade 18.2.0 --dry-run --source "$SRC"
check "update stable" 1 "${NL}ERROR: Only the product ID selector is allowed for the 'update' command.$NL$NL" \
    -- "$CADRELLE" update stable --source "$SRC"
check "update reaches the installation" 0 "$DRY_UPDATE" -- "$CADRELLE" update --dry-run --source "$SRC"

install_deb loomsite 5.1.0-2
check "list-all, two installed" 0 "$HEAD$O180$O181$O182$L50$L51" -- "$CADRELLE" list-all --source "$SRC"
# The older loomsite release is not available over the installed one.
check "list loomsite" 0 "$HEAD$L51" -- "$CADRELLE" list loomsite --source "$SRC"
check "upgrade, two installed" 1 "$PRODUCTS${NL}ERROR: $NO_PRODUCT$NL$NL" -- "$CADRELLE" upgrade --source "$SRC"
check "add without a product, two installed" 1 \
    "${NL}ERROR: Specify a product to change by adding the product ID selector to the command line. The following products are currently installed: orvik, loomsite.$NL$NL" \
    -- "$CADRELLE" add --components web --source "$SRC"
check "add to a named product" 0 "$DRY_ADD" -- "$CADRELLE" add orvik --components web --dry-run --source "$SRC"

# Installed in a version newer than every release on offer: installed all
# the same, and its version is what the source no longer has.
install_deb loomsite 9.0.0-1
GONE="The currently installed version of the product with ID 'loomsite' is no longer available from the installation source.${NL}Please upgrade to the next available product version to receive software updates."
check "current release of a product the source no longer offers" 1 "${NL}ERROR: $GONE$NL$NL" \
    -- "$CADRELLE" --select-product-id loomsite --select-release-current --check-updates --source "$SRC"

finish
