#!/bin/bash
# The yum road through the executable: a machine that the installer detects
# as CentOS 7 (its release file in the namespace's /etc), an update source
# of RPM packages built here with rpmbuild, and stand-ins where yum itself
# would be, in this namespace's /usr/bin only: the yum command that answers
# "yum info", and the Python 2 that runs the installer's yum script against
# the stand-in of yum's Python interface (tests/fixtures/sysconfig/fakeyum),
# which reads the yum repository files and installs the transaction with
# the real rpm into the namespace's own database. A dry run lists the
# packages; an installation installs them.
. "$(dirname "$0")/common_lib.sh"
: "${CADRELLE:?}" "${CADRELLE_SOURCE_DIR:?}"

W=/tmp/yum-cli
SRC=$W/src/
FAKEYUM=$CADRELLE_SOURCE_DIR/tests/fixtures/sysconfig/fakeyum
rm -rf "$W" /etc/yum.repos.d
mkdir -p "$W"/src/centos7/dist "$W"/base "$W"/specs /etc/yum.repos.d

# A CentOS 7 machine with its base repository, as yum would find it.
as_centos7 "$W"
printf '[base]\nname=CentOS-7 - Base\nbaseurl=file://%s/base\nenabled=1\ngpgcheck=0\n' "$W" \
    >/etc/yum.repos.d/CentOS-Base.repo

printf '#!/bin/sh\nexec /usr/bin/python3 -B %s/bin/yum "$@"\n' "$FAKEYUM" >/usr/bin/yum
cat >/usr/bin/python <<EOF
#!/bin/sh
# Python 2 stand-in: the script under python3, against yum's stand-in.
while [ \$# -gt 0 ]; do case "\$1" in -*) shift ;; *) break ;; esac; done
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$FAKEYUM exec /usr/bin/python3 "\$@"
EOF
chmod 755 /usr/bin/yum /usr/bin/python
export FAKEYUM_SYSTEM=1 FAKEYUM_RECORD=$W/record

# Two packages, each with one file under the product's directory.
for p in orvik-core orvik-web; do
    cat >"$W/specs/$p.spec" <<EOF
Name: $p
Version: 7.0
Release: 1
Summary: $p of the yum road test
License: none
BuildArch: noarch
AutoReqProv: no
%description
$p of the yum road test
%install
mkdir -p %{buildroot}/usr/local/orp/yum-test
echo "$p 7.0" >%{buildroot}/usr/local/orp/yum-test/$p
%files
/usr/local/orp/yum-test/$p
EOF
done
rpmbuild -bb --quiet --define "_topdir $W/top" --define "_rpmdir $W/rpms" --define '_build_id_links none' \
    "$W"/specs/*.spec >"$W/rpmbuild.log" 2>&1 || { echo "rpmbuild failed:"; cat "$W/rpmbuild.log"; exit 1; }
cp "$W"/rpms/noarch/*.rpm "$W/src/centos7/dist/"

package() {  # name: its element in the build file
    local p=$1 f=$1-7.0-1.noarch.rpm
    printf '<package name="%s" file="%s" version="7.0" release="1" arch="noarch" md5="%s" buildtime="1" size="%s"/>' \
        "$p" "$f" "$(md5sum "$W/src/centos7/dist/$f" | cut -d' ' -f1)" "$(stat -c %s "$W/src/centos7/dist/$f")"
}
cat >"$W/src/products.inf3" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<vendors><vendor><products><product id="orvik" name="Orvik" reference="orvik.inf3"/></products></vendor></vendors>
EOF
cat >"$W/src/orvik.inf3" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<product id="orvik">
  <keypackages><keypackage>orvik-core</keypackage></keypackages>
  <release id="orvik-7" name="Orvik 7" version="7.0" upgrade_allowed_from="6.0" tags="stable">
    <build os_name="Linux" os_vendor="CentOS" os_version="7" os_arch="x86_64" config="centos7/7.0.inf3"/>
  </release>
</product>
EOF
cat >"$W/src/centos7/7.0.inf3" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<build os_name="Linux" os_vendor="CentOS" os_version="7" os_arch="x86_64" environment=""
       build_dir="dist" yum_repo_id="orvik-7-dist" uninstall_support="true">
  <product id="orvik"><release id="orvik-7" name="Orvik 7" version="7.0"/></product>
  <component name="base" description="Base system">
    <keypackages><keypackage name="orvik-core"/></keypackages>
    $(package orvik-core)
  </component>
  <component name="web" description="Web server">
    <keypackages><keypackage name="orvik-web"/></keypackages>
    <requires>base</requires>
    $(package orvik-web)
  </component>
</build>
EOF

installed() { rpm -qa --qf '%{NAME}-%{VERSION}-%{RELEASE}\n' 'orvik-*' | sort | tr '\n' ' '; }
PLAN="  1. [I] orvik-core-7.0-1.noarch
  2. [I] orvik-web-7.0-1.noarch
"

# The repository is unsigned, so the installer is told to go on without
# checking signatures; the refusal itself has a test of its own.
run "dry run" 0 "$CADRELLE" install orvik-7 --components base,web --dry-run --skip-gpg-check --source "$SRC"
expect "dry run: the plan" test "$GOT_OUT" = "$PLAN"
expect "dry run: the yum script was asked" grep -q '"event": "buildTransaction"' "$W/record"
expect "dry run: the product's repository was enabled for it" grep -q '"repo": "orvik-7-dist"' "$W/record"
expect "dry run: nothing installed" test -z "$(installed)"
expect "dry run: only the base repository stays configured" test "$(ls /etc/yum.repos.d)" = CentOS-Base.repo

run "install" 0 "$CADRELLE" install orvik-7 --components base,web --skip-gpg-check --source "$SRC"
expect "install: told so" grep -q "The changes were applied successfully." <<<"$GOT_OUT$GOT_ERR"
expect "install: rpm holds both packages" test "$(installed)" = "orvik-core-7.0-1 orvik-web-7.0-1 "
expect "install: their files are in place" \
    test "$(cat /usr/local/orp/yum-test/orvik-core /usr/local/orp/yum-test/orvik-web)" = "orvik-core 7.0${NL}orvik-web 7.0"
expect "install: no internal error" eval '! grep -q "internal error" <<<"$GOT_OUT$GOT_ERR"'

finish
