#!/bin/sh
# Runs a Windows program of the MinGW build under Wine, in the build's own
# prefix: wine_run.sh PREFIX PROGRAM [ARGUMENTS...]. The program's output
# comes through with Windows line ends turned into Unix ones, and its exit
# status is the script's. Where Wine cannot start, one line says so and the
# status is 77 (the test is skipped).
set -u
prefix=$1
shift
name=$(basename "$1")
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No installers of Mono or Gecko: console programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

if ! command -v wine >/dev/null 2>&1; then
    echo "$name: skipped, wine is not installed"
    exit 77
fi
# The first start creates the prefix (about ten seconds); tests running at
# once wait for it instead of each creating it.
mkdir -p "$(dirname "$prefix")"
if ! (
    flock 9
    [ -f "$prefix/.quvo-ready" ] && exit 0
    wine cmd /c exit >"$prefix.log" 2>&1 && touch "$prefix/.quvo-ready"
) 9>"$prefix.lock"; then
    echo "$name: skipped, wine cannot start here (see $prefix.log)"
    exit 77
fi

out=$(mktemp)
wine "$@" >"$out" 2>&1
status=$?
tr -d '\r' <"$out"
rm -f "$out"
exit $status
