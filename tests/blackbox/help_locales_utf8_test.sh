#!/bin/bash
# Every command's detailed help is valid UTF-8 in every locale, whatever the
# option library's byte-counting line wrap makes of translated descriptions.
# The outputs are gathered first and checked by one Python run: a Python
# start per output cost more than the installer's own runs.
set -u
fail=0
OUT=/tmp/help-utf8
rm -rf "$OUT" && mkdir -p "$OUT"
# help_of LANG: every command's help under LANG into $OUT; a help that
# fails or prints nothing must not pass as valid text.
help_of() {
    local lang=$1 cmd
    for cmd in install upgrade update add remove list list-all version help; do
        if ! LANG=$lang LC_ALL= "$CADRELLE" help "$cmd" -v2 >"$OUT/$cmd under $lang" 2>/dev/null ||
            [ ! -s "$OUT/$cmd under $lang" ]; then
            echo "FAIL: help $cmd -v2 under $lang printed no help"
            rm -f "$OUT/$cmd under $lang"
            : >"$OUT.failed"
        fi
    done
}
# A few locales at a time: the runs are independent, and each one's start-up
# under the sanitizers is most of its time.
rm -f "$OUT.failed"
for dir in "$CADRELLE_SOURCE_DIR"/messages/*/; do
    loc=$(basename "$dir")
    [ -f "$dir/console.txt" ] || continue
    case "$loc" in ar) lang=ar_EG.UTF-8 ;; en_US) lang=C ;; *) lang=$loc.UTF-8 ;; esac
    help_of "$lang" &
    while [ "$(jobs -rp | wc -l)" -ge 4 ]; do wait -n; done
done
wait
[ -e "$OUT.failed" ] && fail=1
/usr/bin/python3 - "$OUT" <<'PY' || fail=1
import os, sys
bad = 0
for name in sorted(os.listdir(sys.argv[1])):
    try:
        open(os.path.join(sys.argv[1], name), "rb").read().decode("utf-8")
    except UnicodeDecodeError:
        print("FAIL: help %s -v2 is not valid UTF-8" % name)
        bad = 1
sys.exit(bad)
PY
[ $fail = 0 ] && echo "ok: detailed help is valid UTF-8 in every locale"
exit $fail
