#!/bin/bash
# The built-in HTTPS server beside nginx (bench/httpd_bench.py), inside the
# project's namespace wrapper: both listen on a loopback of their own, and
# nothing of the machine's nginx configuration is read or changed.
#
#   bench/httpd_bench.sh [--smoke] [--duration S] [--rounds N] [--connections LIST]
#                        [--urls LIST] [--server-cpus CPUS --client-cpus CPUS] [BUILD_DIR]
#
# BUILD_DIR (default: build-bench beside this directory) holds the web
# interface's test host, tests/webui_host (configure with
# -DCADRELLE_BENCH=ON and build the webui_host target).
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
opts=()
build=$root/build-bench
while [ $# -gt 0 ]; do
    case "$1" in
        --smoke) opts+=("$1") ;;
        --duration|--rounds|--connections|--urls|--server-cpus|--client-cpus) opts+=("$1" "$2"); shift ;;
        *) build=$1 ;;
    esac
    shift
done
host=$build/tests/webui_host
[ -x "$host" ] || { echo "httpd_bench: no $host; build the webui_host target" >&2; exit 2; }
exec "$root/tests/nsrun.sh" python3 "$here/httpd_bench.py" "${opts[@]}" "$host"
