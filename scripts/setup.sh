#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need, when
# they are missing. Uses sudo when not run as root.
set -eu

PACKAGES="cmake make g++ binutils libgtest-dev libbenchmark-dev octave octave-dev gnuplot-nox clang libclang-rt-14-dev libomp-dev"

missing=""
for pkg in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
echo "setup: installing$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
