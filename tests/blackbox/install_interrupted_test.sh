# A run killed while dpkg is inside a maintainer script leaves dpkg
# interrupted, which apt-get refuses to work on. A dry run then changes
# nothing; the same command run again lets dpkg finish its work first and
# ends with every package installed and configured.
. "$(dirname "${BASH_SOURCE[0]}")/install_lib.sh"

JOURNAL=/var/lib/dpkg/updates
journal() { ls -A "$JOURNAL" | grep -c '^[0-9]*$'; }
status() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | tr -d ' '; }

FIFO=$W/postinst.fifo
rm -f "$W/postinst.pids"
mkfifo "$FIFO"
# The run in a process group of its own. apt-get starts dpkg in a session of
# its own, so the kill takes the run's group and dpkg, as a power cut or the
# kill of a service's control group would; dpkg dies before its script, or
# it would note the script's end.
setsid "$CADRELLE" install orvik-1 --preset Typical --source "$SRC" >"$W/bg.out" 2>&1 </dev/null &
BG=$!
for _ in $(seq 1200); do [ -s "$W/postinst.pids" ] && break; sleep 0.1; done
if read -r script dpkg <"$W/postinst.pids" 2>/dev/null; then
    expect "the run waits in orvik-core's postinst, run by dpkg" \
        eval 'tr "\\0" " " </proc/$dpkg/cmdline | grep -q "^/usr/bin/dpkg .*--configure"'
    kill -KILL -- "-$BG" "$dpkg"
    kill -KILL "$script"
else
    echo "FAIL: dpkg never reached orvik-core's postinst"
    cat "$W/bg.out"
    FAILED=1
    kill -KILL -- "-$BG"
fi
wait "$BG" 2>/dev/null
rm -f "$FIFO"

expect "the kill leaves dpkg's journal" test "$(journal)" -gt 0
expect "orvik-core is left half-configured" test "$(status orvik-core)" = iF
expect "apt-get refuses to install" eval \
    'apt-get --assume-no install sys-base 2>&1 | grep -q "dpkg was interrupted, you must manually run"'

run "dry run while dpkg is interrupted" 0 cad install orvik-1 --preset Typical --dry-run
expect "the dry run tells what the next run does" has "$GOT_ERR" \
    "dpkg was interrupted in an earlier run; 'dpkg --configure -a' finishes its work before packages are installed"
expect "the dry run lists base and web" eval 'has "$GOT_OUT" orvik-core && has "$GOT_OUT" orvik-web'
expect "the dry run leaves dpkg's journal" test "$(journal)" -gt 0
expect "the dry run leaves orvik-core half-configured" test "$(status orvik-core)" = iF
# The killed run registered i386 for the first time; the dry run takes that
# back and leaves none of its own.
expect "no foreign architecture is left" test -z "$(dpkg --print-foreign-architectures)"
expect "the APT sources are as before" test -z "$(apt_files)"

run "the same command again" 0 cad install orvik-1 --preset Typical
expect "dpkg's finish is told" has "$GOT_ERR" \
    "dpkg was interrupted in an earlier run; finishing its work with 'dpkg --configure -a'"
expect "base and web are installed" test "$(installed)" = "orvik-core 1.0-1, orvik-web 1.0-1"
expect "dpkg's journal is empty" test "$(journal)" = 0
expect "dpkg's audit finds nothing" test -z "$(dpkg --audit)"
expect "the product list is committed, nothing else left" test "$(apt_files)" = "orvik.list "

run "a later run" 0 cad add orvik --components mail
expect "finds dpkg sound" eval '! has "$GOT_ERR" "dpkg was interrupted"'
expect "mail is added" test "$(installed)" = "orvik-core 1.0-1, orvik-mail 1.0-1, orvik-web 1.0-1"

finish
