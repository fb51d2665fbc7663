#!/bin/bash
set -eu
out=$("$CADRELLE" --version 2>/dev/null || true)
[[ "$out" == *5.3.1* ]] || { echo "unexpected version output: $out"; exit 1; }
echo ok
