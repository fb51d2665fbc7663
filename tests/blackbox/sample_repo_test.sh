#!/bin/bash
# The sample update source as APT and dpkg see it, without the installer:
# the build files name packages that exist with their md5 and size, the
# patch lists' contents match their md5, apt-get accepts the repositories
# with the key the build files carry (and refuses them with another key),
# and the packages install, upgrade and remove under /usr/local/orp.
. "$(dirname "$0")/common_lib.sh"
: "${CADRELLE_SOURCE_DIR:?}"
SAMPLE="$CADRELLE_SOURCE_DIR/examples/sample-source"
T=/tmp/sample-repo-test
rm -rf "$T" && mkdir -p "$T"

# attr NAME LINE: one attribute of an XML element written on one line.
attr() { sed -n "s/.*[[:space:]]$1=\"\([^\"]*\)\".*/\1/p" <<<"$2"; }

# --- the script is idempotent: a second run changes nothing
before=$(cat "$SAMPLE"/*/deb12/*.inf3 | md5sum)
out=$("$CADRELLE_SOURCE_DIR/examples/make-sample-repo.sh")
expect "a second run of the script finds the source up to date" [ "$out" = "make-sample-repo: the sample source is up to date" ]
expect "a second run keeps the build files (and their key)" [ "$(cat "$SAMPLE"/*/deb12/*.inf3 | md5sum)" = "$before" ]

# --- every package of every build file exists as the build file says
bad=""
count=0
for inf in "$SAMPLE"/*/deb12/*.inf3; do
    # The installer reads the packages beside the build file, APT below
    # the product's directory: one directory for both.
    dir=$(dirname "$inf")/$(attr build_dir "$(grep -m1 'build_dir=' "$inf")")
    product=${inf#"$SAMPLE"/}
    apt=$SAMPLE/${product%%/*}/$(attr apt_source "$(grep -m1 ' apt_source=' "$inf")")
    [ "$dir" = "${apt%% *}" ] || bad+=" $inf:apt_source"
    # The armoured key with its lines, however the file spells them.
    grep -q '^-----BEGIN PGP PUBLIC KEY BLOCK-----$' "$inf" || bad+=" $inf:key"
    grep -q 'gpgcheck="yes"' "$inf" || bad+=" $inf:gpgcheck"
    while IFS= read -r line; do
        file=$(attr file "$line")
        deb=$dir/$file
        count=$((count + 1))
        [ -f "$deb" ] || { bad+=" $file:missing"; continue; }
        [ "$(md5sum <"$deb" | cut -d' ' -f1)" = "$(attr md5 "$line")" ] || bad+=" $file:md5"
        [ "$(stat -c %s "$deb")" = "$(attr size "$line")" ] || bad+=" $file:size"
        [ "$(dpkg-deb -f "$deb" Package)" = "$(attr name "$line")" ] || bad+=" $file:name"
        [ "$(dpkg-deb -f "$deb" Version)" = "$(attr version "$line")-$(attr release "$line")" ] || bad+=" $file:version"
        [ "$(dpkg-deb -f "$deb" Architecture)" = "$(attr arch "$line")" ] || bad+=" $file:arch"
        # Nothing outside the product's directory.
        dpkg-deb -c "$deb" | awk '{print $6}' | grep -Ev '^\./(usr/(local/(orp(/.*)?)?)?)?/?$' >/dev/null && bad+=" $file:path"
    done < <(grep '<package ' "$inf")
done
expect "the 21 packages of the build files match their md5, size, name, version and paths (${bad:-none bad})" \
    [ -z "$bad" -a "$count" = 21 ]

# --- the patch lists' contents are what their md5 says
bad=""
for list in "$SAMPLE"/*/deb12/patches/*.xml; do
    while IFS= read -r line; do
        content=$(dirname "$list")/$(attr name "$line")
        [ "$(md5sum <"$content" | cut -d' ' -f1)" = "$(attr md5 "$line")" ] || bad+=" $content"
    done < <(grep '<file ' "$list")
done
expect "the patch items' contents match their md5 (${bad:-none bad})" [ -z "$bad" ]

# --- apt-get with the key of the build file, and only the sample's lists
mkdir -p "$T/parts"
APT=(-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$T/parts")
keyring() {  # the build file's key as a keyring, as the installer makes it
    sed -n '/BEGIN PGP PUBLIC KEY BLOCK/,/END PGP PUBLIC KEY BLOCK/p' "$1" | gpg --dearmor >"$2"
}
use_build() {  # use_build KEYRING BUILD_DIR...
    local k=$1
    shift
    : >"$T/parts/sample.list"
    for b in "$@"; do echo "deb [signed-by=$k] file://$SAMPLE/$b bookworm main" >>"$T/parts/sample.list"; done
    apt-get "${APT[@]}" update >"$T/update.log" 2>&1
}
keyring "$SAMPLE/orvik/deb12/18.0.inf3" "$T/sample.gpg"

# A key of another signer: apt refuses the repository.
GNUPGHOME=$T/other-gnupg && mkdir -m 700 "$GNUPGHOME" && export GNUPGHOME
gpg --batch --quiet --pinentry-mode loopback --passphrase '' --quick-gen-key "Someone else <x@example.invalid>" ed25519 sign 0
gpg --batch --export >"$T/other.gpg"
gpgconf --kill gpg-agent 2>/dev/null
unset GNUPGHOME
use_build "$T/other.gpg" orvik/deb12/18.0/dist
expect "a repository checked with another key is refused" grep -q "NO_PUBKEY\|is not signed" "$T/update.log"
apt-get "${APT[@]}" install -y orvik-core >"$T/install.log" 2>&1
expect "and nothing of it installs" [ "$(dpkg-query -W -f '${Status}' orvik-core 2>/dev/null)" != "install ok installed" ]

orp_before=$(find /usr/local/orp -type f 2>/dev/null | sort)
use_build "$T/sample.gpg" orvik/deb12/18.0/dist
expect "the key of the build file opens the repository" [ -z "$(grep -E '^(W|E):.*(sample|NO_PUBKEY)' "$T/update.log")" ]
apt-get "${APT[@]}" install -y orvik-core orvik-panel orvik-mail >"$T/install.log" 2>&1
expect "orvik 18.0 installs" [ "$(dpkg-query -W -f '${Package} ${Version}\n' 'orvik-*' | sort | tr '\n' ' ')" = \
    "orvik-core 18.0.4-1 orvik-mail 18.0.4-1 orvik-panel 18.0.4-1 " ]
expect "its maintainer script ran" [ "$(cat /usr/local/orp/var/orvik-core.state)" = "configured 18.0.4-1" ]
expect "its files are in place" [ "$(cat /usr/local/orp/version)" = "18.0.4" -a -f /usr/local/orp/mail/relay.conf ]

use_build "$T/sample.gpg" orvik/deb12/18.1/dist addons/deb12/mailkit-1.0/dist
apt-get "${APT[@]}" install -y orvik-core orvik-panel orvik-mail mailkit-antispam >"$T/install.log" 2>&1
expect "orvik 18.1 upgrades it, with the addon over it" [ "$(dpkg-query -W -f '${Package} ${Version}\n' 'orvik-*' 'mailkit-*' | sort | tr '\n' ' ')" = \
    "mailkit-antispam 1.0-1 orvik-core 18.1.2-1 orvik-mail 18.1.2-1 orvik-panel 18.1.2-1 " ]
expect "the upgrade ran the script again" [ "$(cat /usr/local/orp/var/orvik-core.state)" = "configured 18.1.2-1" ]

apt-get "${APT[@]}" remove -y orvik-core >"$T/remove.log" 2>&1
expect "removing the base removes what depends on it" [ -z "$(dpkg-query -W -f '${Package} ${Status}\n' 'orvik-*' 'mailkit-*' 2>/dev/null | grep ' installed$')" ]
expect "and leaves no file of theirs under /usr/local/orp" [ "$(find /usr/local/orp -type f 2>/dev/null | sort)" = "$orp_before" ]

finish
