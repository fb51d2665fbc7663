#!/bin/bash
# The update-notification mail at both exit paths, through a stand-in mail
# command that records its arguments and the body.
. "$(dirname "$0")/entry_lib.sh"

mkdir -p /tmp/fakebin
cat >/tmp/fakebin/mail <<'SH'
#!/bin/sh
for a in "$@"; do printf '[%s]' "$a"; done >/tmp/mail-args
cat >/tmp/mail-body
SH
chmod 755 /tmp/fakebin/mail
export PATH=/tmp/fakebin:$PATH

"$CADRELLE" --version --notify-email 'admin@example.com' --proxy-password=hunter2 >/dev/null
args=$(cat /tmp/mail-args)
expect "success subject and recipient" \
    eval '[[ "$args" == "[-s][The Panel was successfully updated at "*"][--][admin@example.com]" ]]'
body=$(cat /tmp/mail-body; echo x)
body=${body%x}
expect "body is the summary and the signature" \
    eval '[[ "$body" == *"Command line arguments: "*"$NL$NL---${NL}Orvik Installer." ]]'
expect "no password in the mail" eval '[[ "$body" != *hunter2* ]]'
expect "the log tells the mail" grep -q "A message was sent to admin@example.com" /var/log/orvik/install/cadrelle3.log

rm -f /tmp/mail-args
"$CADRELLE" --show-all-releases --source /nonexistent/ --notify-email 'admin@example.com' >/dev/null
expect "failure subject" eval '[[ "$(cat /tmp/mail-args)" == "[-s][Failed to update the Panel at "* ]]'

rm -f /tmp/mail-args
"$CADRELLE" --version >/dev/null
expect "no address, no mail" test ! -e /tmp/mail-args

finish
