#!/bin/sh
# Makes the packages of the sample update source and a signed APT repository
# for each of its builds, from the readable sources checked in beside it:
#
#   sample-packages/<name>/control.in     control file of package <name>
#   sample-packages/<name>/root/...       its files (all under /usr/local/orp)
#   sample-packages/<name>/{pre,post}{inst,rm}  its maintainer scripts
#   sample-source/<product>/deb12/*.inf3.in  build files naming the packages
#
# Every <package> of a build file becomes <build_dir>/<file>, built
# with the build file's version and release; "@VERSION@" (version-release)
# and "@UPSTREAM@" (version) are replaced in the control file, the scripts
# and the files. Each build directory gets dists/<suite>/main with Packages
# and a Release file signed by a key made for this run in a throwaway gpg
# home (only its public half is kept, in sample-source/sample-signing-key.asc).
# The build files are then written from their templates with each package's
# md5 and size and the public key, which the installer hands to APT.
#
# Everything it writes is ignored by git. It does nothing when no input
# changed since the last run; --force makes everything again.
set -eu
cd "$(dirname "$0")"
EXAMPLES=$(pwd)
SRC=$EXAMPLES/sample-packages
OUT=$EXAMPLES/sample-source
STAMP=$OUT/.sample-repo.stamp
KEY=$OUT/sample-signing-key.asc
force=no
[ "${1:-}" = --force ] && force=yes

for tool in dpkg-deb dpkg-scanpackages gpg flock md5sum sha256sum gzip; do
    command -v "$tool" >/dev/null 2>&1 || { echo "make-sample-repo: $tool is missing (run ./setup.sh)" >&2; exit 1; }
done

# Two builds of the project (release and test) may run this at once.
exec 9>"$OUT/.sample-repo.lock"
flock 9

templates=$(find "$OUT" -name '*.inf3.in' | sort)
inputs_hash() {
    { find "$SRC" "$1" -type f; echo "$templates"; } | sort | xargs sha256sum | sha256sum | cut -d' ' -f1
}
want=$(inputs_hash "$EXAMPLES/make-sample-repo.sh")
if [ "$force" = no ] && [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$want" ] && [ -f "$KEY" ]; then
    complete=yes
    for t in $templates; do [ -f "${t%.in}" ] || complete=no; done
    if [ "$complete" = yes ]; then
        echo "make-sample-repo: the sample source is up to date"
        exit 0
    fi
fi

work=$(mktemp -d)
trap 'gpgconf --homedir "$work/gnupg" --kill gpg-agent 2>/dev/null || true; rm -rf "$work"' EXIT
export GNUPGHOME="$work/gnupg"
mkdir -m 700 "$GNUPGHOME"
gpg_() { gpg --batch --no-tty --quiet --pinentry-mode loopback --passphrase '' "$@"; }
gpg_ --quick-gen-key "Orvik sample repository <sample@orvik.example.invalid>" ed25519 sign 0
gpg_ --armor --export >"$work/key.asc"

# A package attribute of one <package .../> line.
attr() { printf '%s\n' "$2" | sed -n "s/.*[[:space:]]$1=\"\([^\"]*\)\".*/\1/p"; }

# Builds package $1 (version $2, release $3, architecture $4) into file $5.
build_deb() {
    name=$1 upstream=$2 full=$2-$3 arch=$4 target=$5
    [ -f "$SRC/$name/control.in" ] || { echo "make-sample-repo: no sources for package $name" >&2; exit 1; }
    stage=$work/stage/$name-$full
    rm -rf "$stage"
    mkdir -p "$stage/DEBIAN"
    [ -d "$SRC/$name/root" ] && cp -R "$SRC/$name/root/." "$stage/"
    cp "$SRC/$name/control.in" "$stage/DEBIAN/control"
    for s in preinst postinst prerm postrm; do
        [ -f "$SRC/$name/$s" ] && install -m 0755 "$SRC/$name/$s" "$stage/DEBIAN/$s"
    done
    find "$stage" -type f -exec sed -i -e "s/@VERSION@/$full/g" -e "s/@UPSTREAM@/$upstream/g" -e "s/@ARCH@/$arch/g" {} +
    find "$stage" -type d -exec chmod 0755 {} +
    find "$stage" -path "$stage/DEBIAN" -prune -o -type f -exec chmod 0644 {} +
    SOURCE_DATE_EPOCH=1718000000 dpkg-deb --root-owner-group -Zxz --build "$stage" "$target" >/dev/null
}

# Writes dists/<suite>/Release of repository $1 and signs it.
write_release() {
    repo=$1 suite=$2 component=$3
    dir=$repo/dists/$suite
    {
        echo "Origin: Orvik sample"
        echo "Label: Orvik sample"
        echo "Suite: $suite"
        echo "Codename: $suite"
        echo "Date: $(LC_ALL=C date -u -R)"
        echo "Architectures: amd64"
        echo "Components: $component"
        echo "Description: Packages of the installer's sample update source"
        for sum in MD5Sum:md5sum SHA256:sha256sum; do
            echo "${sum%%:*}:"
            for f in "$component/binary-amd64/Packages" "$component/binary-amd64/Packages.gz"; do
                printf ' %s %s %s\n' "$(${sum#*:} "$dir/$f" | cut -d' ' -f1)" "$(wc -c <"$dir/$f")" "$f"
            done
        done
    } >"$dir/Release"
    gpg_ --clearsign --output "$dir/InRelease" "$dir/Release"
    gpg_ --armor --detach-sign --output "$dir/Release.gpg" "$dir/Release"
}

for t in $templates; do
    build_dir=$(sed -n 's/.*build_dir="\([^"]*\)".*/\1/p' "$t" | head -n 1)
    apt_source=$(sed -n 's/.*[[:space:]]apt_source="\([^"]*\)".*/\1/p' "$t" | head -n 1)
    case "$build_dir/${apt_source%% *}" in /*|*..*) echo "make-sample-repo: a path of $t leaves the source" >&2; exit 1 ;; esac
    # The installer finds the packages beside the build file (build_dir) and
    # APT finds the repository below the product's directory (apt_source):
    # both must name this one directory.
    repo=$(dirname "$t")/$build_dir
    rel=${t#"$OUT"/}
    product_dir=$OUT/${rel%%/*}
    if [ "$repo" != "$product_dir/${apt_source%% *}" ]; then
        echo "make-sample-repo: build_dir and apt_source of $t name different directories" >&2
        exit 1
    fi
    suite=$(echo "$apt_source" | cut -d' ' -f2)
    component=$(echo "$apt_source" | cut -d' ' -f3)
    rm -rf "$repo"
    mkdir -p "$repo/dists/$suite/$component/binary-amd64"
    : >"$work/sums"
    grep '<package ' "$t" | while IFS= read -r line; do
        file=$(attr file "$line")
        case "$file" in ''|*/*) echo "make-sample-repo: bad package file name in $t" >&2; exit 1 ;; esac
        build_deb "$(attr name "$line")" "$(attr version "$line")" "$(attr release "$line")" "$(attr arch "$line")" \
            "$repo/$file"
        echo "$file $(md5sum <"$repo/$file" | cut -d' ' -f1) $(wc -c <"$repo/$file")" >>"$work/sums"
    done
    # A flat pool: the package files lie at the top of the repository.
    (cd "$repo" && dpkg-scanpackages . /dev/null 2>/dev/null) | sed 's|^Filename: \./|Filename: |' \
        >"$repo/dists/$suite/$component/binary-amd64/Packages"
    gzip -9nk "$repo/dists/$suite/$component/binary-amd64/Packages"
    write_release "$repo" "$suite" "$component"

    awk -v sums="$work/sums" -v key="$work/key.asc" '
        BEGIN { while ((getline l < sums) > 0) { split(l, a, " "); md5[a[1]] = a[2]; size[a[1]] = a[3] } }
        index($0, "@SIGNING_KEY@") {
            at = index($0, "@SIGNING_KEY@")
            printf "%s", substr($0, 1, at - 1)
            while ((getline k < key) > 0) print k
            print substr($0, at + length("@SIGNING_KEY@"))
            next
        }
        index($0, "@MD5@") {
            match($0, /file="[^"]*"/)
            f = substr($0, RSTART + 6, RLENGTH - 7)
            if (!(f in md5)) { print "make-sample-repo: no package file " f > "/dev/stderr"; exit 1 }
            sub(/@MD5@/, md5[f]); sub(/@SIZE@/, size[f])
        }
        { print }' "$t" >"${t%.in}.tmp"
    mv "${t%.in}.tmp" "${t%.in}"
done

cp "$work/key.asc" "$KEY.tmp" && mv "$KEY.tmp" "$KEY"
echo "$want" >"$STAMP"
echo "make-sample-repo: made the packages and signed repositories of $(echo "$templates" | wc -l) builds in $OUT"
