#!/bin/sh
# Runs the host build's end-to-end tests against teq.exe under wine: the
# runner's route for another program (TEQ_BINARY, TEQ_WINDOWS=1), through
# a wrapper that carries this run's wine prefix, since the runner gives the
# program under test no environment but PATH. Wine's own messages are kept
# off standard error, which the tests compare.
#   wine_e2e.sh WINE TEQ_EXE TEST_BINARY [ARGUMENT...]
set -eu
wine=$1
exe=$2
shift 2
wrapper=$(mktemp "${TMPDIR:-/tmp}/teq-wine.XXXXXX")
trap 'rm -f "$wrapper"' EXIT
printf "#!/bin/sh\nWINEPREFIX='%s' WINEDEBUG=-all exec '%s' '%s' \"\$@\"\n" \
  "${WINEPREFIX:-$HOME/.wine}" "$wine" "$exe" >"$wrapper"
chmod 755 "$wrapper"
# Debian's wineserver ends the moment its last program does (-p0), and a
# run started in that moment finds it leaving: "wine client error: ...
# Connection reset by peer", status 1, nothing run. The tests run teq.exe
# one run after another, hundreds of times, so a server that stays a while
# after the last program ends is started first when none runs.
server=$(dirname "$wine")/wineserver
if [ -x "$server" ]; then
  WINEPREFIX=${WINEPREFIX:-$HOME/.wine} "$server" -p60 2>/dev/null || true
fi
status=0
TEQ_BINARY=$wrapper TEQ_WINDOWS=1 "$@" || status=$?
exit "$status"
