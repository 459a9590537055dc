#!/bin/sh
# Runs every module's fuzzer for a bounded time, as many at once as there
# are processors, each on a copy of its seed corpus so that the repository
# is never written.
#   tests/fuzz/run_fuzzers.sh <fuzz build folder> <seconds per fuzzer>
# Builds nothing: the fuzzers come from the quvo_fuzzers target of the fuzz
# build (see README.md). Fails when a fuzzer reports a finding (a crash, a
# sanitizer report, a broken property, a leak, a timeout or running out of
# memory); the input that caused it is kept in <build>/fuzz-findings/<module>.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 <fuzz build folder> <seconds per fuzzer>" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
case $seconds in
    ''|*[!0-9]*) echo "$0: seconds must be a whole number" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
# One fuzzer per module through the stand-in host, and the native harness
# (fuzz_native.cpp), which calls both Octave forms of every module.
modules="quvo_sample quvo_basis quvo_basis_ord quvo_localize quvo_fit_engine quvo_fit_stage_engine quvo_interp_engine
quvo_grid_sample quvo_grid_gradient quvo_grid_basis quvo_grid_adjoint quvo_grid_fit_engine native"

for m in $modules; do
    if [ ! -x "$build/fuzz/fuzz_$m" ]; then
        echo "$0: $build/fuzz/fuzz_$m is missing; build the quvo_fuzzers target first" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quvo-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# At most as many fuzzers at once as there are processors (FUZZ_JOBS to
# change it): each gets a processor of its own, so that the timeout
# measures the input, not the machine's load.
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
case $jobs in
    ''|*[!0-9]*|0) echo "$0: FUZZ_JOBS must be a positive whole number" >&2; exit 2 ;;
esac
running=0
for m in $modules; do
    if [ "$running" -ge "$jobs" ]; then
        wait
        running=0
    fi
    running=$((running + 1))
    mkdir -p "$work/corpus/$m" "$build/fuzz-findings/$m"
    if [ -d "$here/corpus/$m" ]; then
        cp "$here/corpus/$m/"* "$work/corpus/$m/"
    fi
    # The embedded interpreter keeps its own allocations to the end: leak
    # checking there reports Octave, not the modules (the soak covers them).
    leaks=1
    if [ "$m" = native ]; then
        leaks=0
    fi
    # -timeout: one input taking 20 s is a finding; -rss_limit_mb: the host's
    # allocation limit keeps a sane run far below it.
    (
        set +e
        ASAN_OPTIONS="detect_leaks=$leaks${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
        "$build/fuzz/fuzz_$m" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
            -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$m/" \
            "$work/corpus/$m" >"$work/$m.log" 2>&1
        echo $? >"$work/$m.status"
    ) &
done
wait

failed=0
for m in $modules; do
    status=$(cat "$work/$m.status")
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$m.log")
    cov=$(sed -n 's/^#[0-9]*[[:space:]]*DONE[[:space:]]*cov: \([0-9]*\).*/\1/p' "$work/$m.log")
    corpus=$(ls "$work/corpus/$m" | wc -l)
    if [ "$status" -eq 0 ]; then
        printf 'fuzz %-15s passed: %s runs in %s s, coverage %s, corpus %s inputs\n' \
            "$m" "${runs:-?}" "$seconds" "${cov:-?}" "$corpus"
    else
        failed=$((failed + 1))
        printf 'fuzz %-15s FAILED (status %s); inputs kept in %s\n' \
            "$m" "$status" "$build/fuzz-findings/$m" >&2
        tail -n 60 "$work/$m.log" >&2
    fi
done
n=$(echo "$modules" | wc -w)
echo "fuzz: $((n - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
