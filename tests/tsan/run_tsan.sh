#!/bin/sh
# Runs the kernels' concurrency test of the TSan build.
#   tests/tsan/run_tsan.sh <TSan build folder>
# Builds nothing: tsan_kernels comes from the TSan build (see
# tsan_build.cmake). Passes when the concurrent calls all match the lone
# calls with no TSan report, and the planted race is reported.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 <TSan build folder>" >&2
    exit 2
fi
exe="$1/tsan/tsan_kernels"
if [ ! -x "$exe" ]; then
    echo "$0: $exe is missing; build the tsan_kernels target first" >&2
    exit 2
fi

# libomp itself is not instrumented: its own accesses are left to Archer's
# annotations instead of being reported. halt_on_error: the first report
# fails the run.
TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
export TSAN_OPTIONS

"$exe"

log=$(mktemp "${TMPDIR:-/tmp}/quvo-tsan.XXXXXX")
trap 'rm -f "$log"' EXIT INT TERM
if "$exe" --planted-race >"$log" 2>&1; then
    echo "tsan: the planted race was not reported: TSan does not see the kernels' threads" >&2
    exit 1
fi
if ! grep -q "WARNING: ThreadSanitizer: data race" "$log"; then
    echo "tsan: the planted race run failed without a race report:" >&2
    cat "$log" >&2
    exit 1
fi
echo "tsan: the planted race (two callers, one output) was reported, as it must be"
