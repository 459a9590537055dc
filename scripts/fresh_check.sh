#!/bin/sh
# Fresh-machine check: the README's quick start on a minimal Debian 12 root.
#
#   scripts/fresh_check.sh [OUTDIR]        (default: <repository>/build/fresh-check)
#
# Builds a minimal Debian 12 root with debootstrap (--variant=minbase, plus
# git and make), clones the current commit into it, runs `make demo` and
# then `make test` inside it with chroot (proc, sys and dev bound in), and
# prints one line with both exit codes. The package mirror and the
# bookworm suites come from this machine's apt configuration. Uncommitted
# changes are not part of the check.
#
# Writes only into a temporary folder (the root, removed at the end; set
# QUVO_FRESH_KEEP=1 to keep it) and into OUTDIR: the logs, and the demo's
# picture when one was drawn. Everything mounted into the root is
# unmounted on success and on failure; the root is removed only once
# nothing is mounted under it. JOBS, when set, is handed to both make
# commands. Needs root, debootstrap and about 4 GB; takes 20-40 minutes.
set -eu

SUITE=bookworm

fail() {
    echo "fresh_check: $*" >&2
    exit 2
}

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, mount and chroot)"
command -v debootstrap >/dev/null || fail "needs debootstrap (apt-get install debootstrap)"

repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repo" rev-parse HEAD)
outdir=${1:-"$repo/build/fresh-check"}
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
    echo "fresh_check: uncommitted changes are not checked, only commit $commit"
fi

# The machine's own sources for the Debian 12 suites: "URI suite" lines.
sources=$(apt-get indextargets --format '$(TARGET_OF) $(SITE) $(RELEASE) $(COMPONENT)' |
          awk -v s="$SUITE" '$1 == "deb" && $4 == "main" &&
                             ($3 == s || $3 == s "-updates" || $3 == s "-security") { print $2, $3 }' |
          sort -u)
mirror=$(printf '%s\n' "$sources" | awk -v s="$SUITE" '$2 == s { print $1; exit }')
[ -n "$mirror" ] || fail "no source for Debian $SUITE main in this machine's apt configuration"

work=$(mktemp -d "${TMPDIR:-/var/tmp}/quvo-fresh.XXXXXX")
root="$work/root"

unmount_all() {
    for m in "$root/dev/pts" "$root/dev" "$root/sys" "$root/proc" "$root"; do
        if mountpoint -q "$m" 2>/dev/null; then
            umount "$m" 2>/dev/null || umount -l "$m" || true
        fi
    done
}

# Anything still mounted under the root? Then nothing is deleted: removing
# the tree would reach into the host's /dev or /sys. (The mount table
# escapes blanks in paths; the mount points of this script are asked for by
# name as well.)
still_mounted() {
    for m in "$root/dev/pts" "$root/dev" "$root/sys" "$root/proc" "$root"; do
        if mountpoint -q "$m" 2>/dev/null; then
            return 0
        fi
    done
    awk -v r="$root/" 'index($5 "/", r) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo
}

# The command running in the root has a process group of its own (setsid):
# a signal to this script ends it first, and nothing of it outlives the
# check or holds the mounts.
child=""
stop_child() {
    [ -n "$child" ] || return 0
    kill -TERM -- "-$child" 2>/dev/null || return 0
    n=0
    while kill -0 -- "-$child" 2>/dev/null && [ "$n" -lt 30 ]; do
        sleep 1
        n=$((n + 1))
    done
    kill -KILL -- "-$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
    child=""
}

finish() {
    status=$?
    trap - EXIT HUP INT TERM
    stop_child
    unmount_all
    if still_mounted; then
        echo "fresh_check: something is still mounted under $root; left in place" >&2
    elif [ "${QUVO_FRESH_KEEP:-0}" = 1 ]; then
        echo "fresh_check: root kept in $root"
    else
        # Never into another file system, should a mount have been missed.
        rm -rf --one-file-system "$work"
    fi
    exit "$status"
}
trap finish EXIT
trap 'exit 130' HUP INT TERM

log="$outdir/debootstrap.log"
echo "fresh_check: debootstrap $SUITE from $mirror into $root (log: $log)"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
if [ -r "$keyring" ]; then
    set -- --keyring="$keyring"
else
    set --
fi
if ! debootstrap --variant=minbase --include=git,make "$@" "$SUITE" "$root" "$mirror" \
        >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    fail "debootstrap failed"
fi
printf '%s\n' "$sources" | awk '{ print "deb", $1, $2, "main" }' >"$root/etc/apt/sources.list"

# The clone belongs to the root's own git; the commit that was HEAD of this
# work tree at the start, whatever branch it is on and whatever is
# committed meanwhile, is fetched by its name.
clone="$root/root/quvo"
git clone -q --no-checkout "$repo" "$clone"
git -C "$clone" fetch -q "$repo" "$commit"
git -C "$clone" checkout -q --detach "$commit"
[ "$(git -C "$clone" rev-parse HEAD)" = "$commit" ] || fail "the clone is not at $commit"

# The root is a mount point of its own, as / is on a machine: tools that
# change the propagation of / (unshare --mount) refuse a root that is not.
# Private, so that nothing mounted under it appears anywhere else.
mount --bind "$root" "$root"
mount --make-private "$root"
mount -t proc proc "$root/proc"
mount --bind /sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"

# A clean environment, as a new user's login shell would have it.
run_in_root() {
    env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        ${JOBS:+JOBS="$JOBS"} \
        setsid chroot "$root" /bin/sh -c "cd /root/quvo && $1" >"$2" 2>&1 </dev/null &
    child=$!
    rc=0
    wait "$child" || rc=$?
    child=""
    return "$rc"
}

echo "fresh_check: make demo (log: $outdir/demo.log)"
demo_rc=0
run_in_root "make demo" "$outdir/demo.log" || demo_rc=$?
picture="$clone/build/toolbox/quvo_demo.png"
if [ -f "$picture" ]; then
    cp "$picture" "$outdir/quvo_demo.png"
    picture_note="picture written"
else
    picture_note="no picture"
fi
tail -n 25 "$outdir/demo.log"

echo "fresh_check: make test (log: $outdir/test.log)"
test_rc=0
run_in_root "make test" "$outdir/test.log" || test_rc=$?
tail -n 15 "$outdir/test.log"

echo "fresh_check: commit $commit on Debian $SUITE minbase: make demo exit $demo_rc ($picture_note), make test exit $test_rc"
[ "$demo_rc" -eq 0 ] && [ "$test_rc" -eq 0 ]
