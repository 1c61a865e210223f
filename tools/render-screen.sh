#!/bin/sh
# Makes sample/screen.png, the README's picture of what callers see: the
# sample BBS's screen file, as teq -o writes it, rendered at 80 columns by
# ansilove (Debian's ansilove), the renderer the BBS scene uses for ANSI
# screens. Needs a build of teq and mkbbs.
#   tools/render-screen.sh [BUILD_DIR [PNG]]    (build, sample/screen.png)
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
png=${2:-$source_dir/sample/screen.png}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/fixtures/mkbbs" "$source_dir/sample/bbs.txt" "$scratch/bbs"
"$build/src/teq" --read-only -C "$scratch/bbs" -o "$scratch/screen.ans"
ansilove -q -c 80 -o "$png" "$scratch/screen.ans"
