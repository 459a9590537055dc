#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need, when
# they are missing. Uses sudo when not run as root.
set -eu

# Installed without recommended packages, so every package needed at run
# time is named here:
#   build           cmake make g++ binutils
#   tests, benches  libgtest-dev libbenchmark-dev; clang libclang-rt-14-dev
#                   libomp-dev for the fuzz and ThreadSanitizer runs
#   Octave          octave octave-dev (mkoctfile, for the modules and quvo_build)
#   demo picture    gnuplot-nox draws it without a display; fonts-freefont-otf
#                   holds FreeSans, the only font Debian's Octave draws text
#                   with (without it no axes can be made)
#   solver speed    libopenblas0, the optimized BLAS Debian's octave
#                   recommends; it replaces the reference BLAS through the
#                   libblas.so.3 and liblapack.so.3 alternatives
#   MATLAB's forms  libomp-dev also for the modules linked against LLVM's
#                   OpenMP runtime (the code base of Intel's, which MATLAB
#                   loads on Linux); g++-mingw-w64-x86-64-posix builds the
#                   Windows form as MATLAB's MinGW setup does, googletest
#                   (GoogleTest's sources) its tests, and wine runs them
#   fit reference   python3-scipy for /usr/bin/python3: the fitting
#                   reference test compares with SciPy's smoothing spline
#   distributed fit octave-parallel (Octave's parallel package: parcellfun,
#                   pserver, pconnect, netcellfun), for the tests of a fit
#                   whose states are reduced by other processes and
#                   servers; iproute2 (ip) brings up the loopback device of
#                   the private network namespace its servers run in
# Ghostscript is not needed: the demo writes its PNG through gnuplot's own
# terminals.
PACKAGES="cmake make g++ binutils libgtest-dev libbenchmark-dev clang libclang-rt-14-dev libomp-dev
octave octave-dev gnuplot-nox fonts-freefont-otf libopenblas0
g++-mingw-w64-x86-64-posix googletest wine python3-scipy octave-parallel iproute2"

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
