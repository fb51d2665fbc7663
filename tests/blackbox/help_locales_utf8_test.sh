#!/bin/bash
# Every command's detailed help is valid UTF-8 in every locale, whatever the
# option library's byte-counting line wrap makes of translated descriptions.
set -u
fail=0
for dir in "$CADRELLE_SOURCE_DIR"/messages/*/; do
    loc=$(basename "$dir")
    [ -f "$dir/console.txt" ] || continue
    case "$loc" in ar) lang=ar_EG.UTF-8 ;; en_US) lang=C ;; *) lang=$loc.UTF-8 ;; esac
    for cmd in install upgrade update add remove list list-all version help; do
        # A help that fails or prints nothing must not pass as valid text.
        if ! LANG=$lang LC_ALL= "$CADRELLE" help "$cmd" -v2 >/tmp/help-out 2>/dev/null ||
            [ ! -s /tmp/help-out ]; then
            echo "FAIL: help $cmd -v2 under $lang printed no help"
            fail=1
        elif ! /usr/bin/python3 -c 'import sys; sys.stdin.buffer.read().decode("utf-8")' \
            </tmp/help-out 2>/dev/null; then
            echo "FAIL: help $cmd -v2 under $lang is not valid UTF-8"
            fail=1
        fi
    done
done
[ $fail = 0 ] && echo "ok: detailed help is valid UTF-8 in every locale"
exit $fail
