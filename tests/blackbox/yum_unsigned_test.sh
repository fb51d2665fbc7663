#!/bin/bash
# A hostile or careless source on the yum road: a product repository that
# its build file does not sign. The test namespace's /etc says CentOS 7 and
# a stand-in yum lies in a private view of /usr/bin. As on the APT road, the
# installer refuses the repository unless skip-gpg-check is given, and then
# says that nothing is checked.
. "$(dirname "$0")/common_lib.sh"
: "${CADRELLE:?}"

as_centos7 /tmp/usr-bin
# The stand-in notes the repository files yum would have read.
printf '#!/bin/sh\ncat /etc/yum.repos.d/*.repo >>/tmp/yum-saw 2>/dev/null\nexit 0\n' >/usr/bin/yum
chmod 755 /usr/bin/yum
rm -rf /etc/yum.repos.d /var/log/orvik /root/.cadrelle /tmp/yum-saw
mkdir /etc/yum.repos.d

S=/tmp/yum-src
mkdir -p "$S/orvik/centos7/1.0/dist"
cat >"$S/products.inf3" <<'EOF'
<vendors><vendor><products><product id="orvik" name="Orvik" reference="orvik/orvik.inf3"/></products></vendor></vendors>
EOF
cat >"$S/orvik/orvik.inf3" <<'EOF'
<product id="orvik">
  <keypackages><keypackage>orvik-core</keypackage></keypackages>
  <release id="orvik-1" name="Orvik 1" version="1.0" upgrade_allowed_from="0.1" tags="release">
    <build os_name="Linux" os_vendor="CentOS" os_version="7" os_arch="x86_64" config="centos7/1.0.inf3"/>
  </release>
</product>
EOF
cat >"$S/orvik/centos7/1.0.inf3" <<'EOF'
<build os_name="Linux" os_vendor="CentOS" os_version="7" os_arch="x86_64" environment="" build_dir="1.0/dist">
  <product id="orvik">
    <keypackages><keypackage>orvik-core</keypackage></keypackages>
    <release id="orvik-1" name="Orvik 1" version="1.0" upgrade_allowed_from="0.1"/>
  </product>
  <component name="base" description="Orvik base system">
    <keypackages><keypackage name="orvik-core"/></keypackages>
    <package name="orvik-core" file="orvik-core-1.0-1.x86_64.rpm" version="1.0" release="1" arch="x86_64"
             md5="d41d8cd98f00b204e9800998ecf8427e" buildtime="1718000000" size="100"/>
  </component>
</build>
EOF

REFUSAL="The product repository 'file://$S/orvik/centos7/1.0/dist/' is not signed. Installing from it needs the skip-gpg-check option."
capture /tmp/yum-stderr "$CADRELLE" install orvik-1 --dry-run --source "$S/"
expect "unsigned: refused (rc $GOT_RC)" test "$GOT_RC" = 1
expect "unsigned: the refusal names the repository and the option" eval '[[ "$GOT_OUT" == *"$REFUSAL"* ]]'
expect "unsigned: no repository file is left" test -z "$(ls -A /etc/yum.repos.d 2>/dev/null)"
expect "unsigned: yum was never shown the repository unchecked" eval '! grep -q "^gpgcheck=0" /tmp/yum-saw 2>/dev/null'

capture /tmp/yum-stderr "$CADRELLE" install orvik-1 --dry-run --skip-gpg-check --source "$S/"
expect "skip-gpg-check: not refused" eval '[[ "$GOT_OUT" != *"is not signed"* ]]'
expect "skip-gpg-check: the console says that nothing is checked" \
    eval '[[ "$GOT_OUT$GOT_ERR" == *"Warning: package signatures of the product repositories are not checked (skip-gpg-check)."* ]]'

finish
