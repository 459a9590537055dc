#!/bin/sh
# Soak of the Octave modules in one octave-cli process (see soak.m).
#   tests/soak/run_soak.sh <folder with the modules> [calls per module]
# The folder holds the native functions (quvo_*.oct, build/toolbox) or the
# MEX files (quvo_*.mex, build/mex). Builds nothing; `make build` makes both.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 <toolbox folder> [calls per module]" >&2
    exit 2
fi
toolbox=$(cd "$1" && pwd)
calls=${2:-100000}
case $calls in
    ''|*[!0-9]*) echo "$0: the call count must be a whole number" >&2; exit 2 ;;
esac
for m in quvo_sample quvo_basis quvo_basis_ord quvo_localize quvo_interp_engine quvo_grid_sample \
         quvo_grid_gradient quvo_grid_basis quvo_grid_adjoint quvo_grid_fit_engine; do
    if [ ! -f "$toolbox/$m.oct" ] && [ ! -f "$toolbox/$m.mex" ]; then
        echo "$0: $toolbox holds no $m.oct or $m.mex; build the Octave modules first" >&2
        exit 2
    fi
done
here=$(cd "$(dirname "$0")" && pwd)

# The folders land inside single-quoted Octave strings.
quote() { printf '%s' "$1" | sed "s/'/''/g"; }
# The status comes from soak itself, whatever Octave prints while it shuts
# down.
exec octave-cli --no-gui --norc --no-history --no-window-system --eval \
    "addpath('$(quote "$toolbox")', '$(quote "$here")'); try, status = soak($calls); catch err, fprintf(stderr, 'soak FAILED: %s\n', err.message); status = 1; end; exit(status)"
