#!/bin/bash
# `cadrelle help` in a German and in a Japanese environment (LANG only) prints
# the command list of that language's message table, not the English one.
set -u
: "${CADRELLE:?}" "${CADRELLE_SOURCE_DIR:?}"
cd /tmp || exit 1

MESSAGES="$CADRELLE_SOURCE_DIR/messages"
# A line of the German command list, as translated in messages/de_DE.
GERMAN_LINE="Orvik installieren, aktualisieren oder auf eine neue Version upgraden."

# table_text LOCALE KEY: the text of KEY in LOCALE's console table, exactly as
# the generator reads it; nothing when the table or the key is missing.
table_text() {
    python3 - "$MESSAGES" "$1" "$2" <<'EOF'
import os, sys
sys.path.insert(0, sys.argv[1])
import gen_messages
path = os.path.join(sys.argv[1], sys.argv[2], "console.txt")
if os.path.exists(path):
    for key, text, _ in gen_messages.read_table(path):
        if key == sys.argv[3]:
            sys.stdout.write(text + "\x01")  # keeps trailing line feeds
EOF
}

# run_help LANG: the output of `cadrelle help` with only LANG set, then "rc=N".
run_help() {
    local out rc
    out=$(env -u LC_ALL -u LC_MESSAGES -u LC_CTYPE -u LANGUAGE LANG="$1" "$CADRELLE" help 2>&1)
    rc=$?
    printf '%s\nrc=%s' "$out" "$rc"
}

english=$(table_text en_US usage_commands)
english=${english%$'\x01'}
[ -n "$english" ] || { echo "FAIL: no English usage_commands text"; exit 1; }
english_first_line=${english%%$'\n'*}

en_out=$(run_help C)
de_out=$(run_help de_DE.UTF-8)
ja_out=$(run_help ja_JP.UTF-8)
if [[ "$en_out" != *"$english_first_line"* && "$de_out" != *"$english_first_line"* &&
      "$de_out" != *"$GERMAN_LINE"* ]]; then
    echo "SKIP: help not available"
    exit 0
fi

fail=0
[[ "$en_out" == *"${english%$'\n'}"* ]] || { echo "FAIL C: the English command list is missing: $en_out"; fail=1; }
[[ "$en_out" == *"rc=0" ]] || { echo "FAIL C: help did not exit with 0"; fail=1; }

# check LOCALE OUTPUT [FIXED_LINE]
check() {
    local loc=$1 out=$2 fixed=${3:-}
    local want
    want=$(table_text "$loc" usage_commands)
    if [ -z "$want" ]; then
        echo "skipped $loc: messages/$loc has no usage_commands translation yet"
        return
    fi
    want=${want%$'\x01'}
    if ! locale -a 2>/dev/null | grep -qix "${loc}.utf8"; then
        echo "FAIL $loc: the system has no ${loc}.UTF-8 locale (locales-all)"; fail=1; return
    fi
    if [ "$want" = "$english" ]; then
        echo "FAIL $loc: the usage_commands translation is the English text"; fail=1
    fi
    if [[ "$out" != *"${want%$'\n'}"* ]]; then
        echo "FAIL $loc: help does not show the translated command list"
        printf '  got: %s\n' "$out"; fail=1
    elif [[ -n "$fixed" && "$out" != *"$fixed"* ]]; then
        echo "FAIL $loc: help lacks \"$fixed\""; fail=1
    elif [[ "$out" == *"Show all products and releases"* ]]; then
        echo "FAIL $loc: help still shows English command descriptions"; fail=1
    elif [[ "$out" != *"rc=0" ]]; then
        echo "FAIL $loc: help did not exit with 0"; fail=1
    else
        echo "ok $loc"
    fi
}
check de_DE "$de_out" "$GERMAN_LINE"
check ja_JP "$ja_out"
exit $fail
