#!/bin/bash
# Hostile local users and hostile update sources against the catalog
# queries: links and directories planted where the download target lies,
# FIFOs and devices in a local source, and terminal control sequences in
# catalog texts.
. "$(dirname "$0")/query_lib.sh"

PRODUCTS="--- prod_id  (description) ---                       $NL"
PRODUCTS+="orvik        (Orvik)                                 $NL"
PRODUCTS+="loomsite     (LoomSite)                              $NL"

as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }

start_http "$SAMPLE"

# --- Download target where other users can write ---------------------------
# /etc/victim.conf and /etc/victim.d stand for what only root may change.
reset_victims() {
    rm -rf /etc/victim.conf /etc/victim.d /tmp/shared /tmp/mine /tmp/dl-link /tmp/pre
    echo "victim" >/etc/victim.conf
    mkdir /etc/victim.d
}

# In the sticky /tmp, links planted by another user under the names the
# catalog is fetched into: replaced, never written through.
reset_victims
rm -f /tmp/products.inf3 /tmp/products.inf3.tmp
as_nobody ln -s /etc/victim.conf /tmp/products.inf3.tmp
as_nobody ln -s /etc/victim.conf /tmp/products.inf3
check "planted file links: the catalog still loads" 0 "$PRODUCTS" \
    -- "$CADRELLE" list --source "$HTTP_URL/" --target /tmp
expect "planted file links: the linked file is untouched" test "$(cat /etc/victim.conf)" = victim
expect "planted file links: the catalog replaced the link" \
    eval '[ -f /tmp/products.inf3 ] && [ ! -L /tmp/products.inf3 ]'

# Directories another user could change: refused, naming the directory.
#   shared: root's, writable by all without the sticky bit
#   mine:   another user's directory
#   link:   another user's link in /tmp in place of the target
#   pre:    another user made a directory the download would have made
for case in "shared:/tmp/shared:/tmp/shared" "mine:/tmp/mine:/tmp/mine" "link:/tmp/dl-link:/tmp/dl-link" \
    "pre:/tmp/pre/dl:/tmp/pre"; do
    IFS=: read -r kind target refused <<<"$case"
    reset_victims
    case $kind in
        shared) mkdir /tmp/shared && chmod 0777 /tmp/shared ;;
        mine) mkdir /tmp/mine && chown nobody /tmp/mine ;;
        link) as_nobody ln -s /etc/victim.d /tmp/dl-link ;;
        pre) as_nobody mkdir /tmp/pre ;;
    esac
    capture /tmp/hostile-stderr "$CADRELLE" list --source "$HTTP_URL/" --target "$target"
    expect "$kind: refused" test "$GOT_RC" = 1
    expect "$kind: the refusal names $refused" eval '[[ "$GOT_OUT" == *"Failed to create the directory "*": $refused "*"other"* ]]'
    expect "$kind: nothing written into /etc" test -z "$(ls -A /etc/victim.d)"
    expect "$kind: nothing written into the directory" eval '[ ! -e "$target/products.inf3.tmp" ]'
done
stop_http

# --- Local source with a FIFO or a device ------------------------------------
for kind in fifo device; do
    rm -rf /tmp/src && cp -r "$SAMPLE" /tmp/src
    rm /tmp/src/orvik/orvik.inf3
    case $kind in
        fifo) mkfifo /tmp/src/orvik/orvik.inf3 ;;
        device) ln -s /dev/zero /tmp/src/orvik/orvik.inf3 ;;
    esac
    capture /tmp/hostile-stderr timeout 60 "$CADRELLE" list --source /tmp/src/
    expect "$kind in a local source: refused, not read (rc $GOT_RC)" test "$GOT_RC" = 1
    expect "$kind in a local source: named as not a regular file" \
        eval '[[ "$GOT_OUT" == *"/tmp/src/orvik/orvik.inf3"* ]]'
done

# --- Terminal control sequences in catalog texts ---------------------------
rm -rf /tmp/src && cp -r "$SAMPLE" /tmp/src
sed -i 's|name="Orvik" reference|name="Orvik\&#x1B;]0;owned\&#x07;\&#x1B;[2J" reference|' /tmp/src/products.inf3
capture /tmp/hostile-stderr "$CADRELLE" list --source /tmp/src/
expect "escape sequences: listed (rc $GOT_RC)" test "$GOT_RC" = 0
expect "escape sequences: no control character reaches the terminal" \
    eval '! printf %s "$GOT_OUT$GOT_ERR" | tr -d "\n" | LC_ALL=C grep -q "[[:cntrl:]]"'
expect "escape sequences: shown replaced" eval '[[ "$GOT_OUT" == *"(Orvik?]0;owned??[2J)"* ]]'
capture /tmp/hostile-stderr "$CADRELLE" list --xml --source /tmp/src/
expect "escape sequences: XML carries them as references" eval '[[ "$GOT_OUT" == *"Orvik&#x1B;]0;owned&#x07;&#x1B;[2J"* ]]'

finish
