#!/bin/bash
# The console wizard on a real terminal, from the welcome page to installed
# packages: tmux runs the installer against the sample update source, types
# the answers and reads the screens back, while real apt-get and dpkg
# install the signed packages inside the test namespace. On the way it goes
# back from the installation types to the releases and forward again, which
# must not load the builds or configure the system a second time.
. "$(dirname "$0")/query_lib.sh"
. "$(dirname "$0")/terminal_lib.sh"
# 120 s for a screen to show: apt runs between some pages.
WAIT_TRIES=600

grep -q ' /usr/local .* - overlay ' /proc/self/mountinfo || { echo "needs the namespace of tests/nsrun.sh"; exit 1; }
stand_in_apt
rm -rf /usr/local/orp /var/log/orvik /root/.cadrelle

SOCK=/tmp/wizard-terminal.sock
trap 'tmux -S "$SOCK" kill-server 2>/dev/null' EXIT
tmux -S "$SOCK" new-session -d -x 100 -y 50 \
    "$CADRELLE --source $SAMPLE/ 2>&1 | tee /tmp/wizard-transcript; echo \"EXIT=\${PIPESTATUS[0]}\"; sleep 600"

# answer TEXT KEYS...: waits for the prompt, then types the keys and Enter.
answer() {
    local prompt=$1
    shift
    wait_for "$prompt" || return 1
    keys "$@" Enter
}
# The number of times the log shows the system configured.
configured() { cat /var/log/orvik/install/*.log 2>/dev/null | grep -c "Synchronizing the Debian APT package index files"; }
installed() {
    dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version}\n' 'orvik-*' 2>/dev/null |
        awk '$1 == "ii" { printf "%s%s %s", sep, $2, $3; sep = ", " }'
}

RELEASES="Select an action or a number [F/b/q/s/1-4]: "
TYPES="Select the installation type for Orvik"

expect "welcome page" answer "Select an action [F/q]: "
expect "releases page with the stable release chosen" wait_for "2. (*) Orvik 18.0 (stable)"
keys Enter
expect "feedback question" answer "[Y/n]: " n
expect "installation types page after the builds were loaded" wait_for "$TYPES"
expect "the system was configured once" [ "$(configured)" = 1 ]
keys b Enter
expect "back from the installation types reaches the releases page" wait_for "$RELEASES"
keys Enter
expect "forward again with the same releases" wait_for "$TYPES"
expect "and the builds were not loaded again" [ "$(configured)" = 1 ]
keys Enter
expect "settings page" answer "Select an action [F/b/q]: "
expect "the mail server's relay host is asked" answer "Relay host: " relay.example.invalid
expect "the message size keeps its default" answer "Largest message (MB) [25]: "
expect "settings confirmed" answer "Select an action [F/r]: "
expect "package summary of the five packages" wait_for "There are 5 packages required"
keys Enter
expect "the wizard ends with success" wait_for "EXIT=0"
expect "the packages of Orvik 18.0 are installed" \
    [ "$(installed)" = "orvik-core 18.0.4-1, orvik-dns 18.0.4-1, orvik-mail 18.0.4-1, orvik-panel 18.0.4-1, orvik-web 18.0.4-1" ]
expect "the relay host reached the mail server's settings" grep -rq relay.example.invalid /usr/local/orp /root/.cadrelle 2>/dev/null
[ "$FAILED" != 0 ] && { echo "--- transcript"; cat /tmp/wizard-transcript; echo "--- log"; tail -n 60 /var/log/orvik/install/*.log; }
finish
