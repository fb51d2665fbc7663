#!/bin/bash
# Hostile local users and secrets on the installation road, through real
# installations of the sample's Orvik with apt-get and dpkg in the test
# namespace: a directory planted under the name of the system packages
# cache, the exported settings file's path turned to /etc by a link or
# claimed first by another user, and a source password that must stay out of
# the APT lists, the logs and the console.
. "$(dirname "$0")/query_lib.sh"

ORP=/usr/local/orp
S=/tmp/hostile-src
LOGS=/var/log/orvik/install
grep -q ' /usr/local .* - overlay ' /proc/self/mountinfo || { echo "needs the namespace of tests/nsrun.sh"; exit 1; }
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }

stand_in_apt
rm -rf "$ORP" /var/log/orvik /root/.cadrelle "$S"
cp -r "$SAMPLE" "$S"
BUILD=$S/orvik/deb12/18.1.inf3
# A password setting on the base component, beside the sample's settings.
/usr/bin/python3 - "$BUILD" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
setting = ('<settings><setting id="panel_password" type="password" default-value="">'
           '<name>Panel password</name></setting></settings>')
at = text.index('size="1196"/>')
text = text[:at] + 'size="1196">' + setting + '</package>' + text[at + len('size="1196"/>'):]
open(path, "w").write(text)
PY
cp "$BUILD" "$BUILD.orig"
# parameters_file of Orvik 18.1 (the sample's is /etc/orvik-settings.conf).
settings_file() { sed -i "s|parameters_file=\"[^\"]*\"|parameters_file=\"$1\"|" "$BUILD"; }
SECRET=Pw-of-the-panel-4711
install_181() {
    capture /tmp/hostile-stderr "$CADRELLE" install orvik-18.1 --preset Minimal --skip-patch \
        --options "panel_password=$SECRET" --source "$S/"
}
remove_181() {
    dpkg --purge orvik-core orvik-panel orvik-web orvik-mail orvik-dns >/dev/null 2>&1
    rm -rf "$ORP"
}

# ---- a directory planted where the system packages cache is removed

as_nobody mkdir /tmp/cadrelle_system_packages.cache
as_nobody touch /tmp/cadrelle_system_packages.cache/planted
install_181
expect "planted cache directory: the installation succeeds (rc $GOT_RC)" test "$GOT_RC" = 0
expect "planted cache directory: it is left as it was" test -e /tmp/cadrelle_system_packages.cache/planted
rm -rf /tmp/cadrelle_system_packages.cache
remove_181

# ---- the exported settings file

# Its directory is another user's link to /etc: nothing in /etc is written,
# truncated or removed.
echo precious >/etc/settings.conf
as_nobody ln -s /etc /tmp/cfg
settings_file /tmp/cfg/settings.conf
install_181
expect "linked directory: the installation goes on (rc $GOT_RC)" test "$GOT_RC" = 0
expect "linked directory: /etc/settings.conf is as it was" test "$(cat /etc/settings.conf 2>/dev/null)" = precious
expect "linked directory: the refusal is logged" grep -q "/tmp/cfg/settings.conf" "$LOGS"/*.log
rm -f /tmp/cfg
remove_181

# Another user made the file first in the shared /tmp (and keeps a second
# name of it): the settings never go into it.
as_nobody touch /tmp/orvik-settings.conf
as_nobody chmod 0666 /tmp/orvik-settings.conf
as_nobody ln /tmp/orvik-settings.conf /tmp/nobodys-copy
settings_file /tmp/orvik-settings.conf
install_181
expect "file made first: the installation goes on (rc $GOT_RC)" test "$GOT_RC" = 0
expect "file made first: the other user's file never got the password" \
    eval '! as_nobody cat /tmp/nobodys-copy | grep -q "$SECRET"'
expect "file made first: the other user's file is left in place" test -e /tmp/orvik-settings.conf
rm -f /tmp/orvik-settings.conf /tmp/nobodys-copy
remove_181

# In a directory of root's the file is written for the run (a post stage
# action copies it) and removed at its end.
mkdir -p /etc/orvik
settings_file /etc/orvik/settings.conf
sed -i "s|</build>|<bootstrapper><action sequence=\"post\" exec-cmd=\"cp /etc/orvik/settings.conf /tmp/exported.conf\"/></bootstrapper></build>|" "$BUILD"
install_181
expect "root's directory: the installation succeeds (rc $GOT_RC)" test "$GOT_RC" = 0
expect "root's directory: the file held the settings during the run" \
    grep -qx "panel_password=\"$SECRET\"" /tmp/exported.conf
expect "root's directory: the file is gone after the run" test ! -e /etc/orvik/settings.conf
remove_181

# ---- a source password

# The sample served over HTTP with a user and a password in the source
# location: the APT lists hold the address without them, apt gets them from
# a file of root's alone, and neither the log nor the console shows them.
rm -rf /var/log/orvik
cp "$BUILD.orig" "$BUILD"
start_http "$S"
URL="http://cad-user:Pw-of-the-source-0815@${HTTP_URL#http://}/"
capture /tmp/hostile-stderr "$CADRELLE" install orvik-18.1 --preset Minimal --skip-patch --skip-cleanup --source "$URL"
expect "source password: the installation succeeds (rc $GOT_RC)" test "$GOT_RC" = 0
expect "source password: the APT list has the address without the login" \
    eval 'grep -q "^deb .*http://127.0.0.1:" /etc/apt/sources.list.d/50kl_cadrelle.list && ! grep -q "cad-user\|Pw-of" /etc/apt/sources.list.d/*'
expect "source password: the login is in a file of root's alone" \
    test "$(stat -c '%U %a' /etc/apt/auth.conf.d/50kl_cadrelle.conf 2>/dev/null)" = "root 600"
expect "source password: apt sent the login" grep -q "^GET /orvik/deb12/18.1/dist/.* cad-user$" "$HTTP_LOG"
expect "source password: not on the console" eval '[[ "$GOT_OUT$GOT_ERR" != *Pw-of-the-source* ]]'
expect "source password: not in the log" eval '! grep -rq "Pw-of-the-source" /var/log/orvik /tmp/*.log 2>/dev/null'
remove_181
capture /tmp/hostile-stderr "$CADRELLE" install orvik-18.1 --preset Minimal --skip-patch --source "$URL"
expect "source password: a run without skip-cleanup succeeds (rc $GOT_RC)" test "$GOT_RC" = 0
expect "source password: it removes the login with the list" \
    test ! -e /etc/apt/auth.conf.d/50kl_cadrelle.conf -a ! -e /etc/apt/sources.list.d/50kl_cadrelle.list
stop_http

finish
