#!/bin/bash
# The console dialogs on a real terminal: tmux runs one dialog of the test
# runner in a pane, types into it and reads the screen back. Covers what
# string streams cannot: the screen really cleared, the password read
# without echo (and the echo back afterwards), the pagers with their
# fallbacks, end of input from the keyboard, and the feedback markers.
# Runs inside nsrun.sh: the pager programs are hidden with bind mounts and
# the feedback markers land in the private /var.
. "$CADRELLE_SOURCE_DIR/tests/blackbox/common_lib.sh"
. "$CADRELLE_SOURCE_DIR/tests/blackbox/terminal_lib.sh"
# 20 s for a screen to show.
WAIT_TRIES=100

RUNNER=${CONSOLE_RUNNER:?}
BASE=$(mktemp -u /tmp/console_terminal.XXXXXX)
RUNS=0
SOCK=$BASE.0
trap 'tmux -S "$SOCK" kill-server 2>/dev/null' EXIT

# start COMMAND: a fresh pane running the command; afterwards it prints the
# exit code and the terminal's echo setting, then waits.
start() {
    # A server per run: a new one on the socket of a server still ending
    # would fail.
    tmux -S "$SOCK" kill-server 2>/dev/null
    RUNS=$((RUNS + 1))
    SOCK=$BASE.$RUNS
    tmux -S "$SOCK" new-session -d -x 100 -y 40 \
        "$*; echo \"EXIT=\$?\"; echo \"TTY \$(stty -a | tr ' ;' '\\n\\n' | grep -x -- '-\\?echo')\"; sleep 600"
}
lacks() { ! has "$1"; }
first_line() { [ "$(screen | head -1)" = "$1" ]; }

PAGE_PROMPT="Select an action [F/b/q/s]: "

# ---- the welcome page: cleared screen, retry text, end of input

start "$RUNNER hello"
expect "hello: drawn" wait_for "Select an action [F/q]: "
expect "hello: the screen was cleared before the title" first_line "The Orvik Installation and Upgrade Wizard will guide you through"
expect "hello: rule of 79" has "$(printf '=%.0s' $(seq 79))"
keys forward Enter
expect "hello: retry text and brackets on one line" \
    wait_for "Select an action [F/q]: forward${NL}Type one of the characters from the legend above [F/q]: "
keys C-d
expect "hello: end of input is the system error" \
    wait_for "error system: You have just finished your session by pressing Ctrl + D."
expect "hello: exit code of an error" wait_for "EXIT=3"

start "$RUNNER hello"
wait_for "[F/q]: " >/dev/null
keys q Enter
expect "hello: quit" wait_for "result 202"

start "$RUNNER hello"
wait_for "[F/q]: " >/dev/null
keys C-c
expect "hello: Ctrl+C stops at the prompt" wait_for "Interrupted by user"

# ---- passwords: no echo, a fixed mask, the echo back afterwards

start "$RUNNER password"
wait_for "Password: " >/dev/null
keys "s3cret-word" Enter
expect "password: asked again" wait_for "Retype password: "
expect "password: the first entry was not shown" lacks "s3cret-word"
keys "s3cret-word" Enter
expect "password: returned" wait_for "typed <s3cret-word>"
expect "password: shown only by the runner" test "$(screen | grep -c s3cret-word)" = 1
expect "password: echo is back" wait_for "TTY echo"

start "$RUNNER password abcdefghijk"
expect "password: fixed mask for a stored password" wait_for "Password [********]: "
keys Enter
expect "password: Enter keeps the stored one" wait_for "typed <abcdefghijk>"

start "$RUNNER password"
wait_for "Password: " >/dev/null
keys "half" Enter
wait_for "Retype password: " >/dev/null
keys C-d
expect "password: end of input" wait_for "error system: You have just finished your session"
expect "password: echo is back after the error" wait_for "TTY echo"
expect "password: nothing typed was shown" lacks "half"

start "$RUNNER password"
wait_for "Password: " >/dev/null
keys "secret" C-c
expect "password: Ctrl+C stops" wait_for "Interrupted by user"
expect "password: echo is back after Ctrl+C" wait_for "TTY echo"

# ---- the package list: less, then more, then no pager

start "$RUNNER packages"
expect "packages: page" wait_for "$PAGE_PROMPT"
keys s Enter
expect "less: the list" wait_for "Use arrow keys for navigation and 'q' to return to installer"
expect "less: entries" has "  4. [R] gone-1.0"
keys '!'
expect "less: no shell escape" wait_for "Command not available"
keys Enter q
expect "less: the page comes back" wait_for "$PAGE_PROMPT"
expect "less: the page is drawn again" first_line "Preparing Your System for Product Installation"
keys f Enter
expect "packages: forward" wait_for "result 200"

# A list far longer than the pipe holds, the pager quit on its first
# screen: the write to the closed pipe must not end the installer.
start "$RUNNER packages 20000"
wait_for "$PAGE_PROMPT" >/dev/null
keys s Enter
wait_for "Use arrow keys for navigation" >/dev/null
keys q
sleep 1
keys q Enter
expect "less quit early: the installer lives on" wait_for "result 202"

# hide PROGRAM...: the programs are gone from /usr/bin (and so from /bin,
# its link on this system), through an overlay whose upper layer holds
# whiteouts for them.
HIDE_DIR=$(mktemp -d /tmp/console_hide.XXXXXX)
hide() {
    mountpoint -q /usr/bin && umount /usr/bin
    rm -rf "$HIDE_DIR/work"
    mkdir -p "$HIDE_DIR/upper" "$HIDE_DIR/work"
    local p
    for p in "$@"; do mknod "$HIDE_DIR/upper/$p" c 0 0; done
    mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$HIDE_DIR/upper,workdir=$HIDE_DIR/work" /usr/bin
}

# Only more: less cannot run.
hide less
start "$RUNNER packages"
wait_for "$PAGE_PROMPT" >/dev/null
keys s Enter
expect "more: the list" wait_for "  4. [R] gone-1.0"
expect "more: its own prompt" wait_for "[Press space to continue, 'q' to quit.]"
keys q
expect "more: then the Enter prompt" wait_for "(press Enter to continue)"
keys Enter
expect "more: the page comes back" wait_for "$PAGE_PROMPT"
expect "more: the list is gone with the screen" lacks "[R] gone-1.0"
keys q Enter
expect "more: quit" wait_for "result 202"

# Neither pager.
hide less more
expect "no pager: more is gone" test ! -e /bin/more
start "$RUNNER packages"
wait_for "$PAGE_PROMPT" >/dev/null
keys s Enter
expect "no pager: the warning" wait_for "Warning: Unable to find neither 'less' nor 'more' utilities."
expect "no pager: the list printed" has "  1. [I] alpha-2.1"
expect "no pager: Enter prompt" wait_for "(press Enter to continue)"
keys Enter
expect "no pager: the page comes back" wait_for "$PAGE_PROMPT"
keys b Enter
expect "no pager: back" wait_for "result 201"
umount /usr/bin

# ---- the feedback question: asked once, recorded in the markers

rm -f /var/tessaline/feedback-enabled /var/tessaline/feedback-disabled
start "$RUNNER feedback"
expect "feedback: asked" wait_for "about issues occurred, including installation and upgrade issues? [Y/n]: "
keys Enter
expect "feedback: an empty answer is yes" wait_for "feedback state 0"
expect "feedback: enabled marker" test -e /var/tessaline/feedback-enabled

start "$RUNNER feedback"
expect "feedback: not asked again" wait_for "feedback state 0"
expect "feedback: no question" lacks "[Y/n]"

rm -f /var/tessaline/feedback-enabled
start "$RUNNER feedback"
wait_for "[Y/n]: " >/dev/null
keys maybe Enter
expect "feedback: retry" wait_for "Type Y for yes or N for no [Y/n]: "
keys n Enter
expect "feedback: no" wait_for "feedback state 1"
expect "feedback: disabled marker" test -e /var/tessaline/feedback-disabled

finish
