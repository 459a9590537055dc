#!/bin/sh
# The demo where Octave cannot load its fonts, as on a Debian root set up
# without fonts-freefont-otf: the fonts' folder is hidden behind an empty
# one in a mount namespace of this test alone. The demo must print every
# number, end with one line that says why there is no picture and what to
# install, print no warning, write no picture and exit 0.
# Usage: demo_without_fonts.sh OCTAVE_CLI TOOLBOX_DIR [DEMO] (quvo_demo by
# default, or quvo_demo_grid). Exit 77: skipped.
set -eu
octave=$1
toolbox=$2
demo=${3:-quvo_demo}
case $demo in
    quvo_demo) numbers='^ *jerk ' count=2 ;;
    quvo_demo_grid) numbers='^ *displacement of a 2048 x 2048 image' count=1 ;;
    *) echo "usage: $0 OCTAVE_CLI TOOLBOX_DIR [quvo_demo | quvo_demo_grid]" >&2; exit 2 ;;
esac
# Debian's Octave draws text with FreeSans from this folder only.
fonts=/usr/share/fonts/opentype/freefont

if [ ! -d "$fonts" ]; then
    echo "skipped: $fonts does not exist, so there is nothing to hide"
    exit 77
fi
if ! unshare --mount true 2>/dev/null; then
    echo "skipped: no mount namespace for this user (needs root)"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quvo-nofonts.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty"
status=0
# Paths reach Octave through the environment, never through its code.
QUVO_TOOLBOX=$toolbox QUVO_PICTURE=$work/demo.png \
    unshare --mount sh -c 'mount --bind "$1" "$2" && exec "$3" --no-history --norc --no-window-system \
        --eval "addpath(getenv(\"QUVO_TOOLBOX\")); $4(getenv(\"QUVO_PICTURE\"))"' \
    sh "$work/empty" "$fonts" "$octave" "$demo" >"$work/out" 2>&1 || status=$?
cat "$work/out"

fail() {
    echo "FAILED: $*"
    exit 1
}
[ "$status" -eq 0 ] || fail "the demo exited with $status"
[ "$(grep -c "$numbers" "$work/out")" -eq "$count" ] || fail "not every number was printed"
last=$(tail -n 1 "$work/out")
case $last in
    "  picture: none written: Octave cannot load the font"*fonts-freefont-otf*) ;;
    *) fail "last line: $last" ;;
esac
! grep -qi 'warning' "$work/out" || fail "warnings were printed"
[ ! -e "$work/demo.png" ] || fail "a picture was written"
echo "passed"
