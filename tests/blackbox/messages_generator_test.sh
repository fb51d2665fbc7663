#!/bin/bash
# The table generator fails with file and line on bad tables.
set -u
gen="$CADRELLE_SOURCE_DIR/messages/gen_messages.py"
fail=0
check() {  # name, expected text in stderr, then table files as locale/table=content
    local name=$1 want=$2; shift 2
    local dir; dir=$(mktemp -d)
    mkdir -p "$dir/en_US"
    for spec in "$@"; do
        mkdir -p "$dir/$(dirname "${spec%%=*}")"
        printf '%b' "${spec#*=}" > "$dir/${spec%%=*}.txt"
    done
    local err; err=$(python3 "$gen" "$dir" "$dir/out.cpp" 2>&1 >/dev/null); local rc=$?
    if [ $rc -eq 0 ] || [[ "$err" != *"$want"* ]]; then
        echo "FAIL $name: rc=$rc err=$err"; fail=1
    else
        echo "ok $name"
    fi
}
check duplicate "en_US/errors.txt:3: duplicate key 'a' (first at line 1)" 'en_US/errors=a "x"\nb "y"\na "z"\n'
check two_tables "en_US/web.txt:1: key 'a' is already in the console table" 'en_US/console=a "x"\n' 'en_US/web=a "y"\n'
check malformed "en_US/console.txt:2: malformed line" 'en_US/console=a "x"\nthis is not an entry\n'
check bad_escape "en_US/console.txt:1: unknown escape sequence" 'en_US/console=a "x\\q"\n'
check unknown_translation "de_DE/console.txt:1: key 'zz' is not a key of the English console table" 'en_US/console=a "x"\n' 'de_DE/console=zz "y"\n'
check unclosed_quote "en_US/web.txt:2: missing closing quote" 'en_US/web=a "x"\nb "y\n'
check text_after_quote "en_US/errors.txt:1: text after the closing quote" 'en_US/errors=a "x" y\n'
# A continuation belongs to the entry right above it; after an empty line it is malformed.
check loose_continuation "en_US/console.txt:3: malformed line" 'en_US/console=a "x"\n\n  "y"\n'
# A good table generates.
dir=$(mktemp -d); mkdir -p "$dir/en_US"
printf 'k "a\\n b "\n  "c"\n' > "$dir/en_US/console.txt"
python3 "$gen" "$dir" "$dir/out.cpp" && grep -q '{"k", "a\\n b c"}' "$dir/out.cpp" && echo "ok generate" || { echo "FAIL generate"; fail=1; }
# The tables of the source tree generate.
out=$(mktemp -d)/tables.cpp
python3 "$gen" "$CADRELLE_SOURCE_DIR/messages" "$out" && grep -q '{"usage_header", "Usage: installer \[OPTIONS\]\\n\\nRun' "$out" \
    && echo "ok source tables" || { echo "FAIL source tables"; fail=1; }
exit $fail
