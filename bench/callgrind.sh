#!/bin/sh
# Counts the instructions the built teq takes on each benchmark directory,
# with callgrind (valgrind): the figures repeat from run to run. The other
# formats and the check are counted at the count limits, beside the screen
# there.
#   bench/callgrind.sh BUILD_DIR
set -eu
build=$(cd "${1:-build}" && pwd)
dirs=$(mktemp -d)
trap 'rm -rf "$dirs"' EXIT
"$build/bench/mkbenchdirs" "$dirs"
count() {
  (cd "$dirs/$1" && shift && valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$build/src/teq" "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : *//p')
}
for name in example design count; do
  echo "$name: $(count "$name") instructions"
done
for format in list json prometheus; do
  echo "count --format=$format: $(count count --format=$format) instructions"
done
echo "count --check: $(count count --check) instructions"
