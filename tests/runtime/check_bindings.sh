#!/bin/sh
# check_bindings.sh RUNTIME MODULE_DIR -- COMMAND...
# Runs COMMAND with the dynamic loader reporting every symbol binding
# (LD_DEBUG=bindings) and fails unless each OpenMP name (GOMP_*, omp_*,
# __kmpc_*) that a module of MODULE_DIR imports is bound to the library
# RUNTIME: a name bound to another runtime would split one module's team
# between two runtimes. Prints which names went where.
set -u
runtime=$1 modules=$2
shift 3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
LD_DEBUG=bindings LD_DEBUG_OUTPUT="$dir/ld" "$@" >/dev/null || {
    echo "check_bindings: the run failed"; exit 1; }
# Lines: "binding file F [0] to L [0]: normal symbol `NAME' [VERSION]"
cat "$dir"/ld.* | awk -v dir="$modules/" -v runtime="$runtime" '
    /binding file / && index($0, "binding file " dir) {
        from = $0; sub(/.*binding file /, "", from); sub(/ \[.*/, "", from)
        to = $0; sub(/.* to /, "", to); sub(/ \[.*/, "", to)
        name = $0; sub(/.*symbol `/, "", name); sub(/'"'"'.*/, "", name)
        if (name !~ /^(GOMP_|omp_|__kmpc_)/) next
        n = split(from, parts, "/"); module = parts[n]
        key = to "  " name
        if (!(key in seen)) { seen[key] = 1; order[++count] = key }
        modules_of[key] = modules_of[key] (index(modules_of[key], module) ? "" : " " module)
        if (to != runtime) bad++
    }
    END {
        for (i = 1; i <= count; i++) printf "  %s  (%s )\n", order[i], modules_of[order[i]]
        if (count == 0) { print "check_bindings: no OpenMP name of a module was bound"; exit 1 }
        if (bad > 0) { printf "check_bindings: %d bindings to another library than %s\n", bad, runtime; exit 1 }
        printf "check_bindings: every OpenMP name of the modules is bound to %s\n", runtime
    }'
