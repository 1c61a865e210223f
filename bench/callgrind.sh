#!/bin/sh
# Counts the instructions the built teq takes on each benchmark directory,
# with callgrind (valgrind): the figures repeat from run to run.
#   bench/callgrind.sh BUILD_DIR
set -eu
build=$(cd "${1:-build}" && pwd)
dirs=$(mktemp -d)
trap 'rm -rf "$dirs"' EXIT
"$build/bench/mkbenchdirs" "$dirs"
for name in example design count; do
  refs=$(cd "$dirs/$name" && valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$build/src/teq" 2>&1 >/dev/null | sed -n 's/.*Collected : *//p')
  echo "$name: $refs instructions"
done
