#!/bin/sh
# The fitting benchmark compares with SciPy from Debian's python3-scipy,
# run by the system interpreter (a python3 found first on PATH may be
# another one, without SciPy). Installs the package when it is missing.
set -eu

PYTHON=${1:-/usr/bin/python3}

if [ -x "$PYTHON" ] && "$PYTHON" -c 'import scipy.interpolate' 2>/dev/null; then
    exit 0
fi

SUDO=$([ "$(id -u)" -eq 0 ] || echo sudo)
echo "bench-fit: installing python3-scipy"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends python3 python3-scipy
"$PYTHON" -c 'import scipy.interpolate'
