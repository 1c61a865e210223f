#!/bin/sh
# Counts the instructions the built teq takes on each benchmark directory,
# with callgrind (valgrind): the figures repeat from run to run. The other
# formats and the check are counted at the count limits, beside the screen
# there, both with the empty index that looks no name up and with the full
# system list that names every row. The list's encoding follows the locale,
# so the counts are taken in a UTF-8 one.
#   bench/callgrind.sh BUILD_DIR
set -eu
build=$(cd "${1:-build}" && pwd)
dirs=$(mktemp -d)
trap 'rm -rf "$dirs"' EXIT
"$build/bench/mkbenchdirs" "$dirs"
export LC_ALL=C.UTF-8
count() {
  (cd "$dirs/$1" && shift && valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$build/src/teq" "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : *//p')
}
for name in example design count count-named; do
  echo "$name: $(count "$name") instructions"
done
for name in count count-named; do
  for format in list json prometheus; do
    echo "$name --format=$format: $(count "$name" --format=$format) instructions"
  done
done
echo "count --check: $(count count --check) instructions"
