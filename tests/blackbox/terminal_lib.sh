# Helpers of the terminal tests: a program runs in a tmux pane on the socket
# $SOCK; the tests type into it and read the screen back.
# WAIT_TRIES: how many times wait_for looks, 0.2 s apart.

screen() { tmux -S "$SOCK" capture-pane -p -t 0; }
keys() { tmux -S "$SOCK" send-keys -t 0 "$@"; }
# has TEXT: the screen holds the text, lines and all; the pane drops the
# blanks at the ends of lines, so the text's are dropped too.
has() {
    local want
    want=$(printf '%s' "$1" | sed 's/ *$//')
    [[ "$(screen)" == *"$want"* ]]
}
# wait_for TEXT: until the screen holds the text (WAIT_TRIES looks at most).
wait_for() {
    local i
    for i in $(seq "${WAIT_TRIES:?}"); do
        has "$1" && return 0
        sleep 0.2
    done
    echo "--- screen while waiting for: $1"
    screen
    return 1
}
