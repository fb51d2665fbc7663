#!/bin/bash
# The component tree page in headless Chromium (bench/web_tree_bench.py),
# inside the project's namespace wrapper (port 8447, the backend's socket).
#
#   bench/web_tree_bench.sh [--smoke] [--rounds N] [BUILD_DIR]
#
# BUILD_DIR (default: build-bench beside this directory) holds the web
# server child's host, tests/webserver_host, and the pam_wrapper shim the
# test library preloads.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
opts=()
build=$root/build-bench
while [ $# -gt 0 ]; do
    case "$1" in
        --smoke) opts+=("$1") ;;
        --rounds) opts+=("$1" "$2"); shift ;;
        *) build=$1 ;;
    esac
    shift
done
host=$build/tests/webserver_host
[ -x "$host" ] || { echo "web_tree_bench: no $host; build the webserver_host target" >&2; exit 2; }
shim=$(find "$build/tests" -maxdepth 1 -name 'libweb_ui_no_deepbind_shim.so' | head -n 1)
export WEBSERVER_HOST=$host NO_DEEPBIND_SHIM=$shim
exec "$root/tests/nsrun.sh" /usr/bin/python3 "$here/web_tree_bench.py" "${opts[@]}"
