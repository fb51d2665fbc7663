# The unattended installation end to end through the executable, with real
# apt-get and dpkg inside the test namespace: queries of the loaded builds,
# the dry run, install, add, remove, upgrade, the refusals of the request,
# and the APT sources after each outcome.
. "$(dirname "${BASH_SOURCE[0]}")/install_lib.sh"


# ---- nothing installed yet

run "install orvik-1 --preset Typical" 0 cad install orvik-1 --preset Typical
expect "base and web are installed" test "$(installed)" = "orvik-core 1.0-1, orvik-web 1.0-1"
expect "the product list is committed, nothing else left" test "$(apt_files)" = "orvik.list "
expect "the list names the product repository, signed" grep -q "^deb \[signed-by=/etc/apt/keyrings/orvik-.*\.gpg\] file://$W/src/repo orvik main$" "$LISTS/orvik.list"
expect "the success is told on the console" has "$GOT_ERR" "The changes were applied successfully."

finish
