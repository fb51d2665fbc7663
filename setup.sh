#!/bin/sh
# Installs every Debian package the build and the tests need, builds the
# release configuration into ./build and makes the sample update source's
# packages and repositories. Safe to run again.
set -e
cd "$(dirname "$0")"

PACKAGES="build-essential cmake pkg-config git python3
  libboost-dev libboost-regex-dev libboost-program-options-dev libboost-thread-dev
  libboost-filesystem-dev libboost-system-dev libboost-date-time-dev
  libcurl4-openssl-dev libtinyxml-dev libssl-dev librpm-dev libpam0g-dev zlib1g-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  util-linux iproute2 openssl curl fakeroot
  rpm dpkg-dev libdpkg-dev createrepo-c python3-rpm libsolv-tools gpg gpg-agent wget
  python3-pyftpdlib tinyproxy libpam-wrapper locales-all libxml2-utils
  clang-14 libfuzzer-14-dev libfaketime libjs-prototype nginx-light wrk pamtester socat
  chromium chromium-driver python3-selenium"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y $missing
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCADRELLE_TESTS=OFF
cmake --build build -j "$(nproc)"

# The sample update source of examples/: its packages and signed APT
# repositories (quick, and nothing to do when they are up to date).
./examples/make-sample-repo.sh
