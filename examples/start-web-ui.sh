#!/bin/bash
# The web interface on the sample update source, for a look from this
# machine's browser: cadrelle in web mode runs inside the project's namespace
# wrapper (tests/nsrun.sh: nothing it configures stays on the machine), root
# logs in through the machine's own PAM stack with the password printed below,
# set in the namespace's copy of /etc/shadow only, and this machine's
# 127.0.0.1:8447 is relayed into the namespace, and only there. Ctrl-C ends
# the relay, the installer and the namespace.
#
# usage (as root, from anywhere): examples/start-web-ui.sh
#   CADRELLE names the executable (default: build/cadrelle of this checkout),
#   WEB_UI_PASSWORD the password (default: a random one).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bin=${CADRELLE:-$repo/build/cadrelle}
password=${WEB_UI_PASSWORD:-$(head -c 12 /dev/urandom | base64 | tr -d '/+=')}
for tool in socat unshare; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (./setup.sh installs it)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "$bin is missing: run ./setup.sh first" >&2; exit 1; }

# The relay's meeting point: a Unix socket in a directory both sides see
# (the namespace has /tmp of its own and a network of its own).
relay=$(mktemp -d /run/cadrelle-web-ui.XXXXXX)
chmod 0700 "$relay"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$relay"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cat >"$relay/inside.sh" <<'INSIDE'
set -eu
relay=$1 bin=$2 source=$3
# /etc is the namespace's copy-on-write overlay: the machine's own root
# password stays as it is. (A preloaded PAM stand-in would reach apt-get and
# dpkg too, which the installer starts.)
printf 'root:%s\n' "$(cat "$relay/password")" | chpasswd
rm -f "$relay/password"
socat UNIX-LISTEN:"$relay/web.sock",fork,mode=0600 TCP:127.0.0.1:8447 &
exec "$bin" --web-interface --disable-browser --source "$source"
INSIDE

# The password reaches the namespace through the owner-only relay directory,
# not a command line that every user's ps shows.
(umask 077; printf '%s\n' "$password" >"$relay/password")
"$repo/tests/nsrun.sh" /bin/sh "$relay/inside.sh" "$relay" "$bin" "$repo/examples/sample-source/" &
pids+=($!)
socat TCP-LISTEN:8447,bind=127.0.0.1,reuseaddr,fork UNIX-CONNECT:"$relay/web.sock" &
pids+=($!)

echo "Open https://127.0.0.1:8447/ (a self-signed certificate) and log in as root"
echo "with the password: $password"
echo "Ctrl-C ends it."
wait "${pids[0]}"
