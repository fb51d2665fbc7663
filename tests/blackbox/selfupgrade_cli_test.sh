#!/bin/bash
# The self-upgrade end to end through the executable: a loopback HTTP source
# whose catalog demands installer 6.0.0 and serves a stand-in "installer"
# (a script that records its arguments, environment and /proc command line),
# in the catalog's binary directory beside the index, fetched through an
# authenticating proxy. The stand-in must be started with
# the saved arguments and the proxy password in its environment only; the
# next start runs it from the cache; a corrupted download is refused.
. "$(dirname "$0")/query_lib.sh"

W=/tmp/su-cli
CACHE=/var/cache/tessaline_installer
LOG=/var/log/orvik/install/cadrelle3.log
SECRET=pr0xy-s3cret
rm -rf "$W" "$CACHE"
mkdir -p "$W"
cp -r "$SAMPLE" "$W/src"
BIN="$W/src/Tessaline_Installer/inst-bin"
mkdir -p "$(dirname "$BIN")"

cat >"$BIN" <<EOF
#!/bin/sh
if [ "\$1" = --print-version-of-this-binary ]; then echo 6.0.0; exit 0; fi
{ echo ARGS; for a in "\$@"; do printf '%s\n' "\$a"; done
  echo ENV; env; echo CMDLINE; tr '\0' '\n' </proc/\$\$/cmdline; } >$W/ran
echo "stand-in ran"
EOF
MD5=$(md5sum "$BIN" | cut -d' ' -f1)
demand() {  # demand VERSION MD5: the catalog index of the source asks for it
    sed -i -e 's|<exact_required_cadrelle[^>]*/>||' \
        -e "s|<vendors>|<vendors><exact_required_cadrelle version=\"$1\" binary_name=\"inst-bin\" md5=\"$2\"/>|" \
        "$W/src/products.inf3"
}
demand 6.0.0 "$MD5"
start_http "$W/src"

PROXY_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'Port %s\nListen 127.0.0.1\nAllow 127.0.0.1\nBasicAuth u %s\nLogFile "%s/proxy.log"\nLogLevel Connect\n' \
    "$PROXY_PORT" "$SECRET" "$W" >"$W/proxy.conf"
/usr/bin/tinyproxy -d -c "$W/proxy.conf" &
PROXY_PID=$!
for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$PROXY_PORT") 2>/dev/null && break; sleep 0.05; done
trap 'kill $PROXY_PID 2>/dev/null' EXIT

SRC="$HTTP_URL/products.inf3"
PROXY=(--proxy-host 127.0.0.1 --proxy-port "$PROXY_PORT" --proxy-user u --proxy-password "$SECRET")

# 1. The demand is met: download through the proxy, then the stand-in runs.
capture /tmp/su-err "$CADRELLE" list --source "$SRC" "${PROXY[@]}"
expect "demand: the stand-in was started" [ "$GOT_RC" = 0 ] && [ -f "$W/ran" ] && [[ "$GOT_OUT" == *"stand-in ran"* ]]
expect "demand: downloaded through the proxy" grep -q "inst-bin" "$W/proxy.log"
expect "demand: fetched from the binary directory" grep -q "^GET /Tessaline_Installer/inst-bin 200" "$HTTP_LOG"
ARGS=$(sed -n '/^ARGS$/,/^ENV$/p' "$W/ran")
WANT="ARGS${NL}list${NL}--source${NL}$SRC${NL}--proxy-host${NL}127.0.0.1${NL}--proxy-port${NL}$PROXY_PORT${NL}--proxy-user${NL}u${NL}ENV"
expect "demand: the saved arguments, less the password" [ "$ARGS" = "$WANT" ]
expect "demand: the password is in the environment" grep -qx "CADRELLE_PROXY_PASSWORD=$SECRET" "$W/ran"
expect "demand: the password is not on the command line" \
    bash -c "sed -n '/^CMDLINE$/,\$p' '$W/ran' | grep -q -- list && ! sed -n '/^CMDLINE$/,\$p' '$W/ran' | grep -q '$SECRET'"
expect "demand: the password is not in the log" bash -c "! grep -q '$SECRET' '$LOG'"
expect "demand: the cached copy is read-only for root" [ "$(stat -c %a "$CACHE/"*_6.0.0)" = 500 ]

# 2. The next start runs the newer cached installer before anything else.
rm -f "$W/ran"
capture /tmp/su-err "$CADRELLE" version
expect "cache: the cached installer runs at start-up" [ -f "$W/ran" ] && grep -qx version "$W/ran"

# 3. Disabled: the demand is only logged and this installer does the job.
rm -rf "$CACHE" "$W/ran"
PRODUCTS="--- prod_id  (description) ---                       $NL"
PRODUCTS+="orvik        (Orvik)                                 $NL"
PRODUCTS+="loomsite     (LoomSite)                              $NL"
check "disabled: the listing" 0 "$PRODUCTS" -- "$CADRELLE" list --source "$SRC" --disable-self-upgrade
expect "disabled: the demand is logged" grep -q "required = '6.0.0', but won't upgrade self due --disable-self-upgrade" "$LOG"
expect "disabled: nothing was started" [ ! -e "$W/ran" ]

# 4. A corrupted download is refused; this installer ends with the error and
# nothing is left in the cache.
demand 6.0.0 "00000000000000000000000000000000"
rm -rf "$CACHE" "$W/ran"
capture /tmp/su-err "$CADRELLE" list --source "$SRC"
expect "corrupted: the run fails" [ "$GOT_RC" = 1 ]
says_why() {
    [[ "$GOT_OUT" == *"does not match"* && "$GOT_OUT" == *"The required version '6.0.0' was not found on the server."* ]]
}
expect "corrupted: says why" says_why
expect "corrupted: nothing was started" [ ! -e "$W/ran" ]
expect "corrupted: nothing stays in the cache" [ -z "$(ls -A "$CACHE")" ]

finish
