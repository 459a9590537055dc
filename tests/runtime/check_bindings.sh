#!/bin/sh
# check_bindings.sh RUNTIME MODULE_DIR -- COMMAND...
# Runs COMMAND with the dynamic loader reporting every symbol binding
# (LD_DEBUG=bindings) and fails unless each OpenMP name (GOMP_*, omp_*,
# __kmpc_*) that a module of MODULE_DIR imports is bound to the library
# RUNTIME (compared as real paths): a name bound to another runtime would
# split one module's team between two runtimes. Prints which names went
# where.
set -u
runtime=$(readlink -f "$1")
modules=$2
shift 3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
LD_DEBUG=bindings LD_DEBUG_OUTPUT="$dir/ld" "$@" >/dev/null || {
    echo "check_bindings: the run failed"; exit 1; }
# Lines: "binding file F [0] to L [0]: normal symbol `NAME' [VERSION]";
# one line out per library, name and module.
cat "$dir"/ld.* | awk -v dir="$modules/" '
    index($0, "binding file " dir) {
        from = $0; sub(/.*binding file /, "", from); sub(/ \[.*/, "", from)
        to = $0; sub(/.* to /, "", to); sub(/ \[.*/, "", to)
        name = $0; sub(/.*symbol `/, "", name); sub(/'"'"'.*/, "", name)
        if (name !~ /^(GOMP_|omp_|__kmpc_)/) next
        n = split(from, parts, "/")
        print to, name, parts[n]
    }' | sort -u >"$dir/bindings"
if [ ! -s "$dir/bindings" ]; then
    echo "check_bindings: no OpenMP name of a module was bound"
    exit 1
fi
bad=0
for lib in $(cut -d' ' -f1 "$dir/bindings" | sort -u); do
    if [ "$(readlink -f "$lib")" != "$runtime" ]; then
        bad=1
    fi
    awk -v lib="$lib" '$1 == lib { m[$2] = m[$2] " " $3 }
        END { for (n in m) printf "  %s  %s:%s\n", lib, n, m[n] }' "$dir/bindings" | sort
done
if [ $bad -ne 0 ]; then
    echo "check_bindings: OpenMP names bound to another library than $runtime"
    exit 1
fi
echo "check_bindings: every OpenMP name of the modules is bound to $runtime"
