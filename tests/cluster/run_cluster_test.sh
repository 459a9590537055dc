#!/bin/sh
# The distributed fit across two servers of Octave's parallel package
# (octave-pserver) on this machine's loopback addresses, 127.0.0.2 and
# 127.0.0.3: each server reduces its own chunks read from their files, the
# client merges the states and solves (cluster_fit_check.m).
#   run_cluster_test.sh OCTAVE MODULES_DIR TESTS_DIR LOOPBACK_LIBRARY [CLIENT]
# CLIENT, another client function on Octave's path (the fitting benchmark's
# bench_fit_cluster), runs instead of cluster_fit_check; it gets the same
# servers and environment and gives the exit status.
# Debian's package is built without TLS, so its servers take commands
# from anyone who reaches their ports, unauthenticated. The test therefore
# runs servers and client in a network namespace of their own, which no
# other process can reach, and in a process namespace of their own, whose
# end stops the servers however the test ends. Exit status 77 (a skip in
# CTest) with one line saying why where the package or the namespaces are
# not there; the servers are never started without them.
set -eu

if [ $# -ne 4 ] && [ $# -ne 5 ]; then
    echo "usage: $0 OCTAVE MODULES_DIR TESTS_DIR LOOPBACK_LIBRARY [CLIENT]" >&2
    exit 2
fi
octave=$1
modules=$2
tests=$3
loopback=$4
client=${5:-cluster_fit_check}
case $client in
    *[!A-Za-z0-9_]*|[!A-Za-z]*) echo "$0: CLIENT must be an Octave function name" >&2; exit 2 ;;
esac
server=/usr/libexec/octave-pserver

skip() {
    echo "cluster test skipped: $*"
    exit 77
}

if [ "${QUVO_CLUSTER_INSIDE:-}" != 1 ]; then
    [ -x "$server" ] || skip "$server (Debian's octave-parallel) is not installed"
    "$octave" --no-gui --norc --no-history --no-window-system --silent \
        --eval "pkg('load', 'parallel')" >/dev/null 2>&1 ||
        skip "Octave's parallel package cannot be loaded"
    command -v ip >/dev/null 2>&1 || skip "ip (iproute2) is missing: the namespace's loopback cannot be brought up"
    # A /proc of the namespace's own: LLVM's OpenMP runtime (the libomp
    # build's modules) reads /proc/<its pid>/maps at start-up and aborts
    # where that pid is the outer namespace's.
    if [ "$(id -u)" -eq 0 ]; then
        set -- unshare --net --pid --fork --kill-child --mount-proc
    else
        set -- unshare --user --map-root-user --net --pid --fork --kill-child --mount-proc
    fi
    "$@" true 2>/dev/null || skip "no private network namespace here ($* failed)"
    QUVO_CLUSTER_INSIDE=1
    export QUVO_CLUSTER_INSIDE
    exec "$@" "$0" "$octave" "$modules" "$tests" "$loopback" "$client"
fi

# Inside: process 1 of the namespace. Its end ends every server.
ip link set lo up
node="quvo-fit-test-$$-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
work=$(mktemp -d "${TMPDIR:-/tmp}/quvo-cluster.XXXXXX")
chmod 755 "$work"
stop_servers() {
    for n in 1 2; do
        pidfile="/tmp/.octave-$node-$n.pid"
        if [ -f "$pidfile" ]; then
            kill "$(cat "$pidfile")" 2>/dev/null || true
            rm -f "$pidfile"
        fi
        # The servers' logs of their sessions' standard error.
        rm -f "/tmp/octave_error-$node-$n.log" "/tmp/octave_error-$node-$n"_*.log
    done
    rm -rf "$work"
}
trap stop_servers EXIT INT TERM

# The server refuses to run as root: each runs as user 1 of a user
# namespace of its own (the same account outside). A chroot (make
# fresh-check) may make no user namespace: there root runs the servers as
# user 1 itself.
if unshare --user --map-user=1 --map-group=1 true 2>/dev/null; then
    as_server() { unshare --user --map-user=1 --map-group=1 "$@"; }
elif [ "$(id -u)" -eq 0 ] && setpriv --reuid=1 --regid=1 --clear-groups true 2>/dev/null; then
    as_server() { setpriv --reuid=1 --regid=1 --clear-groups "$@"; }
    # User 1 must reach the loopback library, the modules and the tests
    # (a checkout under /root is out of its reach).
    as_server test -r "$loopback" -a -r "$modules" -a -x "$modules" -a -r "$tests" -a -x "$tests" ||
        skip "no user namespace here, and user 1 cannot read the build ($modules)"
else
    skip "the servers cannot be run as another user than root here"
fi
# The loopback library is preloaded into the server alone (env sets it for
# the program it starts).
for n in 1 2; do
    as_server env HOME="$work" LD_PRELOAD="$loopback" \
        QUVO_PSERVER_ADDRESS="127.0.0.$((n + 1))" QUVO_PSERVER_NODE="$node-$n" \
        "$server" --octave-binary="$(command -v "$octave")" --no-auth ||
        { echo "cluster test: server $n did not start"; exit 1; }
done

QUVO_CLUSTER_MODULES="$modules" QUVO_CLUSTER_TESTS="$tests" QUVO_CLUSTER_WORK="$work" \
    QUVO_CLUSTER_NODE="$node" "$octave" --no-gui --norc --no-history --no-window-system \
    --eval "addpath(getenv('QUVO_CLUSTER_TESTS')), exit($client())"
