# Helpers of the installation black-box tests: the driver fixture's update
# source, the distribution's sources replaced by its stand-in, and views of
# what apt, dpkg and the installer left behind. Runs inside nsrun.sh only:
# /etc and /var are the namespace's own copies.
. "$(dirname "${BASH_SOURCE[0]}")/common_lib.sh"
: "${CADRELLE:?}" "${CADRELLE_SOURCE_DIR:?}"

W=/tmp/driver-cli
SRC=$W/src/
LISTS=/etc/apt/sources.list.d

grep -q ' /var .* - overlay ' /proc/self/mountinfo || { echo "needs the namespace of tests/nsrun.sh"; exit 1; }
"$CADRELLE_SOURCE_DIR/tests/fixtures/driver/make_source.sh" "$W" >"$W.log" 2>&1 ||
    { echo "the fixture could not be built:"; cat "$W.log"; exit 1; }

rm -rf "$LISTS"/* /var/lib/apt/lists/*
echo "deb [trusted=yes] file://$W/system bookworm main contrib non-free" >/etc/apt/sources.list
dpkg --purge orvik-core orvik-web orvik-mail >/dev/null 2>&1 || true

# "name version" of each installed orvik package, one line.
installed() {
    dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version}\n' 'orvik-*' 2>/dev/null |
        awk '$1 == "ii" { printf "%s%s %s", sep, $2, $3; sep = ", " }'
}

# The files of the product's APT sources, one line.
apt_files() { (cd "$LISTS" && ls -A | tr '\n' ' '); }

# The installer with the fixture's source.
cad() { "$CADRELLE" "$@" --source "$SRC"; }

has() { [[ "$1" == *"$2"* ]]; }
