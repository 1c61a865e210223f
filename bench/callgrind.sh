#!/usr/bin/env bash
# Counts the instructions the built teq takes on each benchmark directory,
# with callgrind (valgrind): the figures repeat from run to run.
#   bench/callgrind.sh BUILD_DIR [--gate]
#
# The screen (no option) is counted beside bench/leastwork.c, the same
# screen made with the least work and the same flags, and the two must
# write the same bytes. The other formats and the check are counted on the
# design limits with flags and strings and on the directories of many rows,
# with the bytes they write, against the screen there; the gather that they
# share is counted alone.
#
# Every counted program runs in one fixed environment, whatever the
# caller's (`env -i`, no shell between): the dynamic loader and the locale
# code scan each variable at the start, so the counts would otherwise follow
# the length of the caller's environment. It is what a cron job gets, with
# literals for the password entry's fields, in a UTF-8 locale (the list's
# encoding follows the locale): the `fixed_env` below, named in the output.
# The programs run from copies in a directory of fixed length, so that the
# build's path does not count either.
#
# With --gate the goals are checked and any miss fails the run:
# - the screen within 1.35 times the least-work program's instructions on
#   the worked example (start-up bound) and within 1.25 times elsewhere;
# - the worked example within `example_most` instructions in all, in the
#   fixed environment and for the C library and valgrind recorded beside it
#   alone (elsewhere the run fails and asks for the figure to be measured
#   again), so that the start cannot creep back;
# - every other format within twice the screen's instructions per byte
#   written, or, writing fewer bytes than the screen, within twice its
#   instructions in all;
# - the gather within the screen's own work, the whole run of the screen on
#   the same directory (its ratio to the screen's pass after the loads is
#   shown beside it).
# A goal that is not met yet is held at the figure reached, so that it
# cannot get worse; each such line says HELD and names its goal.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
gate=${2:-}
# The worked example's most, in all, in the fixed environment, for the
# versions beside it (Debian 12): measured at 237 K in Release and 241 K in
# the package's build (212 K and 215 K before a root run's monitor, writer
# and reading process bound ten more calls and each open kept what its walk
# saw for messages).
example_most=243000
example_glibc=2.36
example_valgrind=valgrind-3.19.0
# The goal not met yet, held: the worked example's start, where binding the
# imported symbols (-z now) costs most of the gap (KEPT-ON-PURPOSE.md; the
# root run's rights, split, monitor and deadline bind 28 of them, about
# 16 K), 1.965 times the least work in Release and 1.974 in the package's
# build (1.756 and 1.760 before the root run's monitor; in a root shell's
# environment it had come out near 1.63, since every variable costs both
# programs the same).
declare -A held=([example]=1.98)

# The environment of every counted program.
fixed_env=(HOME=/nonexistent LOGNAME=nobody PATH=/usr/bin:/bin SHELL=/bin/sh LC_ALL=C.UTF-8)

# Not $TMPDIR: the programs' paths are part of what they are given.
dirs=$(mktemp -d /tmp/teq-callgrind.XXXXXXXXXX)
trap 'rm -rf "$dirs"' EXIT
"$build/bench/mkbenchdirs" "$dirs"
mkdir "$dirs/bin"
cp "$build/src/teq" "$build/bench/leastwork" "$dirs/bin/"
teq_bin=$dirs/bin/teq
least_bin=$dirs/bin/leastwork
# A run by root forks once to read as the tree's user (two processes, two
# counts); the counts here are of the run by the tree's own user, the one
# the least-work program matches. So under root the trees are nobody's and
# every program runs as nobody, from the copies beside them: the build may
# lie where only root may enter (a clone in a 0700 directory).
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$dirs"
  chown -R nobody:nogroup "$dirs"
  as_owner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
# The script's own tools (awk's decimal point) in the same locale.
export LC_ALL=C.UTF-8
echo "counted in the environment: ${fixed_env[*]}"
glibc=$(getconf GNU_LIBC_VERSION | sed 's/^glibc //')
valgrind_version=$(valgrind --version)
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "glibc $glibc, $valgrind_version, build type ${build_type:-RelWithDebInfo (the default)}"
# Each imported symbol is bound before main (-z now): the start's first cost.
imports() { nm -D --undefined-only "$1" | wc -l; }
echo "imported symbols: teq $(imports "$teq_bin"), least work $(imports "$least_bin")"

# count DIR OUT PROGRAM [ARGS...]: the instructions of PROGRAM run in DIR
# in the fixed environment, its standard output left in OUT. Extra
# callgrind options come from $collect.
count() {
  local dir=$1 out=$2
  shift 2
  (cd "$dirs/$dir" && "${as_owner[@]}" env -i "${fixed_env[@]}" valgrind --tool=callgrind \
    --callgrind-out-file=/dev/null ${collect:-} "$@" 2>&1 >"$out" | sed -n 's/.*Collected : *//p')
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
failures=0
held_count=0
miss() {
  echo "MISSED: $*" >&2
  failures=$((failures + 1))
}
# judge NAME RATIO GOAL WHAT: RATIO within GOAL, or within NAME's held figure.
judge() {
  local name=$1 r=$2 goal=$3 what=$4
  awk -v r="$r" -v g="$goal" 'BEGIN { exit !(r > g) }' || return 0
  local most=${held[$name]:-}
  if [ -n "$most" ] && awk -v r="$r" -v m="$most" 'BEGIN { exit !(r <= m) }'; then
    echo "HELD: $name: $what, goal ${goal}x, held at ${most}x"
    held_count=$((held_count + 1))
  else
    miss "$name: $what, more than ${goal}x${most:+ (held at ${most}x)}"
  fi
}

echo
echo "the screen against the least work"
printf '%-15s %12s %12s %7s\n' directory teq "least work" ratio
declare -A screen screen_bytes
for dir in example design design-wide design-flags count count-named count-repeated count-distinct \
  count-padded; do
  teq=$(count "$dir" "$dirs/teq.out" "$teq_bin")
  least=$(count "$dir" "$dirs/least.out" "$least_bin")
  if ! cmp -s "$dirs/teq.out" "$dirs/least.out"; then
    echo "$dir: teq and leastwork print different screens" >&2
    exit 1
  fi
  screen[$dir]=$teq
  screen_bytes[$dir]=$(wc -c <"$dirs/teq.out")
  r=$(ratio "$teq" "$least")
  printf '%-15s %12s %12s %6sx\n' "$dir" "$teq" "$least" "$r"
  goal=1.25
  [ "$dir" = example ] && goal=1.35
  judge "$dir" "$r" "$goal" "the screen takes ${r}x the least work"
done
if [ "$glibc" = "$example_glibc" ] && [ "$valgrind_version" = "$example_valgrind" ]; then
  [ "${screen[example]}" -le "$example_most" ] ||
    miss "example: ${screen[example]} instructions, more than $example_most"
else
  miss "the worked example's most ($example_most) was recorded with glibc $example_glibc and" \
    "$example_valgrind, not glibc $glibc and $valgrind_version: measure and record it again"
fi

echo
echo "the other formats against the screen"
printf '%-15s %-20s %12s %10s %8s\n' directory format instructions bytes "vs screen"
for dir in design-flags count-distinct count-padded count-repeated count-named; do
  s=${screen[$dir]}
  sb=${screen_bytes[$dir]}
  printf '%-15s %-20s %12s %10s\n' "$dir" screen "$s" "$sb"
  for format in --format=list --format=json --format=prometheus --check; do
    n=$(count "$dir" "$dirs/format.out" "$teq_bin" "$format")
    b=$(wc -c <"$dirs/format.out")
    if [ "$b" -ge "$sb" ]; then
      # instructions per byte, against the screen's
      r=$(awk -v n="$n" -v b="$b" -v s="$s" -v sb="$sb" 'BEGIN { printf "%.2f", (n / b) / (s / sb) }')
      what="${r}x per byte"
    else
      r=$(ratio "$n" "$s")
      what="${r}x in all"
    fi
    printf '%-15s %-20s %12s %10s %8s\n' "$dir" "$format" "$n" "$b" "$what"
    judge "$dir $format" "$r" 2 "$what the screen's instructions"
  done
  # The gather alone, against the screen's run, and the screen's pass
  # after the loads.
  gather=$(collect="--toggle-collect=gather_report()" count "$dir" /dev/null "$teq_bin" --format=list)
  pass=$(collect="--toggle-collect=stream_screen()" count "$dir" /dev/null "$teq_bin")
  printf '%-15s %-20s %12s %10s %8s\n' "$dir" "the gather" "$gather" "" "$(ratio "$gather" "$s")x"
  printf '%-15s %-20s %12s %10s %8s\n' "$dir" "the screen's pass" "$pass" "" \
    "$(ratio "$gather" "$pass")x"
  [ "$gather" -le "$s" ] || miss "$dir: the gather takes $gather instructions, the screen $s"
done

if [ "$gate" = --gate ]; then
  if [ "$failures" -gt 0 ]; then
    echo "$failures goals missed" >&2
    exit 1
  fi
  if [ "$held_count" -gt 0 ]; then
    echo "every goal met but $held_count, held"
  else
    echo "every goal met"
  fi
fi
