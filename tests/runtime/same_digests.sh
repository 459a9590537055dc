#!/bin/sh
# same_digests.sh [--differ] REFERENCE_TOOL REFERENCE_MODULE_DIR MODULES_LIST -- COMMAND...
# Runs the reference build's module_digests on its modules, then COMMAND
# (another build's module_digests, under Wine or with a library preloaded),
# and fails unless both print the same lines; with --differ, unless the
# lines of the fitting engine differ (a planted fault must show). A COMMAND
# that says it is skipped (status 77) skips the test.
set -u
differ=0
if [ "$1" = "--differ" ]; then
    differ=1
    shift
fi
ref_tool=$1 ref_dir=$2 list=$3
shift 4
if [ ! -x "$ref_tool" ]; then
    echo "same_digests: no reference build at $ref_tool (make build first)"
    exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$ref_tool" "$ref_dir" "$list" .mexa64 >"$dir/reference" || {
    echo "same_digests: the reference run failed"; exit 1; }
"$@" >"$dir/this" 2>"$dir/errors"
status=$?
if [ $status -eq 77 ]; then
    cat "$dir/this"
    exit 77
fi
if [ $status -ne 0 ]; then
    echo "same_digests: the run failed with status $status:"
    cat "$dir/this" "$dir/errors"
    exit 1
fi
if [ $differ -eq 1 ]; then
    if grep '^quvo_fit_engine ' "$dir/reference" >"$dir/reference.fit" &&
       grep '^quvo_fit_engine ' "$dir/this" >"$dir/this.fit" &&
       ! cmp -s "$dir/reference.fit" "$dir/this.fit"; then
        echo "same_digests: the fitting engine's bits differ, as they must"
        exit 0
    fi
    echo "same_digests: the fitting engine's bits did not change"
    exit 1
fi
if ! diff "$dir/reference" "$dir/this"; then
    echo "same_digests: the lines above differ from the reference build's (< reference, > this run)"
    exit 1
fi
echo "same_digests: $(wc -l <"$dir/this") calls, the same bits as the reference build"
