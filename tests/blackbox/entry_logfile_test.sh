#!/bin/bash
# The log file under /var/log/orvik/install, its link in /tmp, a log that an
# older installer left in /tmp, and one log per run.
. "$(dirname "$0")/entry_lib.sh"
DIR=/var/log/orvik/install

"$CADRELLE" --version >/dev/null
expect "log directory is private" test "$(stat -c %a $DIR)" = 700
expect "log file is private" test "$(stat -c %a $DIR/cadrelle3.log)" = 600
expect "link in /tmp" test "$(readlink /tmp/cadrelle3.log)" = "$DIR/cadrelle3.log"
expect "first log line names the version" \
    grep -q "^Orvik Installer $VERSION (revision $REVISION) started at (timezone " $DIR/cadrelle3.log

# A command-grammar run: masking its command line reads the source location,
# whose log lines come before the first statement, never inside it.
rm -rf /var/log/orvik /tmp/cadrelle3.log
"$CADRELLE" list-all --source "$CADRELLE_SOURCE_DIR/examples/sample-source/" >/dev/null 2>&1
expect "first statement whole in a command run" eval \
    'grep -A1 "^Orvik Installer $VERSION (revision $REVISION) started at " $DIR/cadrelle3.log |
     tail -n 1 | grep -q "^Command line arguments: $CADRELLE list-all --source "'

# A proxy password never reaches the log.
"$CADRELLE" --version --proxy-password=hunter2 --source "ftp://mirror:s3cret@h/x" >/dev/null
expect "arguments logged with secrets masked" \
    grep -q "^Command line arguments: $CADRELLE --version --proxy-password=\*\*\*\*\*\*\*\* --source ftp://\*\*\*\*\*\*\*\*@h/x $" $DIR/cadrelle3.log
expect "no secret in the log" eval '! grep -q -e hunter2 -e s3cret $DIR/cadrelle3.log'

# An old regular log in /tmp: moved in as the log when there is none...
rm -rf /var/log/orvik /tmp/cadrelle3.log
echo "old installer's log" >/tmp/cadrelle3.log
"$CADRELLE" --version >/dev/null
expect "old log moved in as the log" test "$(head -n 1 $DIR/cadrelle3.log)" = "old installer's log"
expect "and replaced by the link" test -L /tmp/cadrelle3.log
# ...and kept under a backup name when there is one.
rm -f /tmp/cadrelle3.log
echo "another old log" >/tmp/cadrelle3.log
"$CADRELLE" --version >/dev/null
backup=$(ls $DIR | grep -E '^cadrelle3\.log\.backup_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}\.[0-9a-f]{8}$')
expect "old log kept under a backup name" test "$(cat "$DIR/$backup")" = "another old log"
expect "link restored" test "$(readlink /tmp/cadrelle3.log)" = "$DIR/cadrelle3.log"

# One log per run, named by the start minute.
rm -rf /var/log/orvik /tmp/cadrelle3*
"$CADRELLE" --version --separate-logs >/dev/null
name=$(ls $DIR)
expect "separate log name" eval '[[ "$name" =~ ^cadrelle3_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{4}\.log$ ]]'
expect "separate log link" test "$(readlink /tmp/$name)" = "$DIR/$name"

finish
