#!/bin/bash
# The option help and the command list fit an 80-column terminal in every
# locale: columns are counted as a terminal shows them (East Asian wide
# characters take two, combining marks none).
set -u
fail=0
for dir in "$CADRELLE_SOURCE_DIR"/messages/*/; do
    loc=$(basename "$dir")
    [ -f "$dir/console.txt" ] || continue
    case "$loc" in ar) lang=ar_EG.UTF-8 ;; en_US) lang=C ;; *) lang=$loc.UTF-8 ;; esac
    for args in "--help-options" "help"; do
        if ! LANG=$lang LC_ALL= "$CADRELLE" $args >/tmp/help-width-out 2>/dev/null ||
            [ ! -s /tmp/help-width-out ]; then
            echo "FAIL: $args under $lang printed no help"
            fail=1
            continue
        fi
        /usr/bin/python3 - "$loc" "$args" </tmp/help-width-out <<'PY' || fail=1
import sys, unicodedata
def columns(line):
    n = 0
    for c in line:
        if unicodedata.category(c) in ("Mn", "Me", "Cf"):
            continue
        n += 2 if unicodedata.east_asian_width(c) in ("W", "F") else 1
    return n
wide = [(columns(l), l) for l in sys.stdin.buffer.read().decode("utf-8").split("\n") if columns(l) > 80]
for n, l in wide[:3]:
    print("FAIL: %s %s: %d columns: %s" % (sys.argv[1], sys.argv[2], n, l))
sys.exit(1 if wide else 0)
PY
    done
done
[ $fail = 0 ] && echo "ok: the help fits 80 columns in every locale"
exit $fail
