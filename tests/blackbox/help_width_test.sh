#!/bin/bash
# The option help and the command list fit an 80-column terminal in every
# locale: columns are counted as a terminal shows them (East Asian wide
# characters take two, combining marks none). The outputs are gathered first
# and measured by one Python run.
set -u
fail=0
OUT=/tmp/help-width
rm -rf "$OUT" && mkdir -p "$OUT"
for dir in "$CADRELLE_SOURCE_DIR"/messages/*/; do
    loc=$(basename "$dir")
    [ -f "$dir/console.txt" ] || continue
    case "$loc" in ar) lang=ar_EG.UTF-8 ;; en_US) lang=C ;; *) lang=$loc.UTF-8 ;; esac
    for args in "--help-options" "help"; do
        if ! LANG=$lang LC_ALL= "$CADRELLE" $args >"$OUT/$loc $args" 2>/dev/null ||
            [ ! -s "$OUT/$loc $args" ]; then
            echo "FAIL: $args under $lang printed no help"
            rm -f "$OUT/$loc $args"
            fail=1
        fi
    done
done
/usr/bin/python3 - "$OUT" <<'PY' || fail=1
import os, sys, unicodedata
def columns(line):
    n = 0
    for c in line:
        if unicodedata.category(c) in ("Mn", "Me", "Cf"):
            continue
        n += 2 if unicodedata.east_asian_width(c) in ("W", "F") else 1
    return n
bad = 0
for name in sorted(os.listdir(sys.argv[1])):
    text = open(os.path.join(sys.argv[1], name), "rb").read().decode("utf-8")
    wide = [(columns(l), l) for l in text.split("\n") if columns(l) > 80]
    for n, l in wide[:3]:
        print("FAIL: %s: %d columns: %s" % (name, n, l))
    bad |= bool(wide)
sys.exit(1 if bad else 0)
PY
[ $fail = 0 ] && echo "ok: the help fits 80 columns in every locale"
exit $fail
