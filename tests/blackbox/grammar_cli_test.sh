#!/bin/bash
# The command grammar through the executable: the help pages and completion
# lists byte for byte (standard output is no terminal, so 80 columns), the
# width of a real terminal, the refused combinations with their texts and
# exit codes, and secrets kept out of the log file.
. "$(dirname "$0")/entry_lib.sh"
: "${CADRELLE_SOURCE_DIR:?}"
FIXTURES="$CADRELLE_SOURCE_DIR/tests/fixtures/grammar"

# The help shows the detected system as the default of the override
# options; the fixtures were made on this one.
unset XDG_CONFIG_HOME
cat >/root/.cadrellerc <<'EOF'
OVERRIDE_OS_NAME=Linux
OVERRIDE_OS_VENDOR=Debian
OVERRIDE_OS_VERSION=12.5
OVERRIDE_OS_ARCH=x86_64
EOF

# golden FIXTURE ARGS...: exit code 0, nothing on standard error, standard
# output equal to the fixture.
golden() {
    local fixture=$1
    shift
    "$CADRELLE" "$@" >/tmp/grammar-out 2>/tmp/grammar-err
    local rc=$?
    if [ "$rc" = 0 ] && [ ! -s /tmp/grammar-err ] && cmp -s /tmp/grammar-out "$FIXTURES/$fixture"; then
        echo "ok: $* = $fixture"
    else
        echo "FAIL: $* = $fixture (exit code $rc)"
        diff "$FIXTURES/$fixture" /tmp/grammar-out | head -20
        head -5 /tmp/grammar-err
        FAILED=1
    fi
}

golden commands.txt help
golden commands.txt help install list
golden help_install_v0.txt help install
golden help_install_v0.txt install --help
golden help_install_v1.txt help install -v
golden help_install_v2.txt help install -v2
golden help_install_v2.txt install orvik --help --verbose=2 --debug
golden help_update.txt help update
golden help_version_v2.txt help version -v2
golden completion_install_v0.txt install --help --completion
for c in version help list-all list install upgrade update add remove; do
    golden "completion_$c.txt" help "$c" -v2 -c
done

# A completion request writes no log file; a help page does.
rm -rf /var/log/orvik /tmp/cadrelle3.log
"$CADRELLE" update --help -c >/dev/null
expect "completion request writes no log file" test ! -e /var/log/orvik/install/cadrelle3.log
"$CADRELLE" help update >/dev/null
expect "help page writes the log file" test -e /var/log/orvik/install/cadrelle3.log

# On a terminal the option groups take its width.
width_of_help() {
    python3 - "$CADRELLE" "$1" <<'PY'
import fcntl, os, pty, struct, sys, termios
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1], "help", "install", "-v2"])
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 40, int(sys.argv[2]), 0, 0))
data = b""
while True:
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        break
    if not chunk:
        break
    data += chunk
os.waitpid(pid, 0)
lines = data.decode().replace("\r\n", "\n").split("\n")
groups = lines[next(i for i, l in enumerate(lines) if l == "Command options:"):]
print(max(len(l) for l in groups))
PY
}
# The child may start before the window size is set: ask until it is seen.
for cols in 120 64; do
    got=0
    for _ in 1 2 3 4 5; do
        got=$(width_of_help "$cols")
        [ "$got" -gt 80 -o "$cols" -lt 80 ] && [ "$got" -le "$cols" ] && break
    done
    expect "help on a terminal of $cols columns uses them (longest line $got)" \
        test "$got" -le "$cols" -a "$got" -gt $((cols - 15))
done

# Refused combinations: the catalog text, then the hint to the command's
# help; exit code 1, or the status document and 0 with --xml.
hint() { echo "Run Orvik Installer with the 'help $1 -v' options for details on the options available with this command."; }
refused() {
    local label=$1 text=$2 command=$3
    shift 3
    check "$label" 1 "${NL}ERROR: $text$NL$(hint "$command")$NL" "" -- "$CADRELLE" "$command" "$@"
}
CONFLICT="Options '--preset' and '--components' cannot be specified together"
refused "preset and components" "$CONFLICT" install --preset Full --components a
refused "components and preset" "$CONFLICT" install --components a --preset=Full
XML_CONFLICT="Options &apos;--preset&apos; and &apos;--components&apos; cannot be specified together"
check "preset and components, XML" 0 \
    "$DECL<cadrelle status=\"error\" error_message=\"$XML_CONFLICT&#x0A;$(hint install | sed "s/'/\&apos;/g")\" />$NL" \
    "ERROR: $CONFLICT$NL$(hint install)$NL" \
    -- "$CADRELLE" install --xml --preset Full --components a
refused "with needs preset" "The option '--with' requires the option '--preset' to be specified" \
    install --with a
refused "without needs preset" "The option '--without' requires the option '--preset' to be specified" \
    install --without a --components b
refused "presets and options" "Options '--presets' and '--options' cannot be specified together" \
    list --presets --options
refused "presets and components" "Options '--presets' and '--components' cannot be specified together" \
    list --components --presets
refused "missing components of add" "the option '--components' is required but missing" add
refused "selector after version" "too many positional options have been specified on the command line" \
    version 1
UNKNOWN="Unknown command: foo${NL}Use the 'help' command without arguments to get the list of available commands."
check "unknown command" 1 "${NL}ERROR: $UNKNOWN$NL$NL" "" -- "$CADRELLE" foo --debug
check "help of an unknown command" 1 "${NL}ERROR: $UNKNOWN$NL$NL" "" -- "$CADRELLE" help foo
TRIES="Incorrect argument for the option --tries: it must be a positive integer."
check "tries of 0" 1 "${NL}ERROR: $TRIES$NL$NL" "" -- "$CADRELLE" update --tries 0

# Accepted lines get as far as the install lock; the status prefix tells
# the installing commands.
BUSY="Update operation was locked by another update process."
hold_install_lock
accepted() {
    local prefix=$1
    shift
    check "accepted: $*" 1 "${NL}BUSY: $BUSY$NL" "" -- "$CADRELLE" "$@"
    check "accepted, XML: $*" 0 "$DECL<cadrelle status=\"${prefix}busy\" error_message=\"$BUSY\" />$NL" "" \
        -- "$CADRELLE" "$@" --xml
}
accepted install_ install --preset Full --without horde
accepted install_ install --preset Full --with a b --without c
accepted "" install --dry-run --components a
accepted "" list --components --options
accepted install_ remove --components a
accepted "" update

# Secrets given with the grammar's options stay out of the log file, also
# when the options are abbreviated.
rm -rf /var/log/orvik /tmp/cadrelle3.log
"$CADRELLE" install --proxy-passw pw-s3cret --op "pass=opt-s3cret" "key=k-s3cret" --preset Full \
    >/dev/null 2>&1
release_install_lock
LOG=/var/log/orvik/install/cadrelle3.log
expect "a log file was written" test -s "$LOG"
expect "no secret in the log file" test -z "$(grep -a s3cret "$LOG")"
expect "the masked words are in the log file" \
    grep -aq -- "--proxy-passw \*\*\*\*\*\*\*\* --op pass=\*\*\*\*\*\*\*\* key=\*\*\*\*\*\*\*\*" "$LOG"

finish
