#!/bin/sh
# Builds the Octave package archive quvo-<version>.tar.gz:
#   DESCRIPTION, COPYING, INDEX   package metadata
#   inst/                         the toolbox m-files, private/ helpers too
#   src/                          the C++ sources (the modules and the
#                                 native host layer) and the Makefile that
#                                 pkg install runs to build the modules
# Usage: packaging/make_dist.sh [OUTDIR]     (default: <repository>/build)
# Prints the path of the archive. The version is the project version of the
# top-level CMakeLists.txt. SOURCE_DATE_EPOCH, when set, fixes the date and
# the file times, so that the same sources give the same archive.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
outdir=${1:-"$root/build"}

version=$(sed -n 's/^project(quvo VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
if [ -z "$version" ]; then
    echo "make_dist: no project version found in $root/CMakeLists.txt" >&2
    exit 1
fi
name="quvo-$version"

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    stamp=$SOURCE_DATE_EPOCH
else
    stamp=$(date +%s)
fi
day=$(date -u -d "@$stamp" +%Y-%m-%d)

mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/quvo-dist.XXXXXX")
trap 'rm -rf "$stage"' EXIT
trap 'exit 1' HUP INT TERM

pkg="$stage/$name"
mkdir -p "$pkg/inst" "$pkg/src"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$day/" "$here/DESCRIPTION.in" > "$pkg/DESCRIPTION"
cp "$here/COPYING" "$here/INDEX" "$pkg/"
find "$root/toolbox" -maxdepth 1 -type f -name '*.m' -exec cp {} "$pkg/inst/" \;
mkdir "$pkg/inst/private"
find "$root/toolbox/private" -maxdepth 1 -type f -name '*.m' -exec cp {} "$pkg/inst/private/" \;
cp "$root/modules.list" "$pkg/src/"
# The folders of the sources modules.list names (each module's own copy
# of the core lives there with its headers).
source_dirs=$(awk '!/^#/ && NF > 1 { for (i = 2; i <= NF; i++) { sub(/\/[^\/]*$/, "", $i); print $i } }' \
    "$root/modules.list" | sort -u)
for dir in $source_dirs; do
    mkdir "$pkg/src/$dir"
    find "$root/$dir" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) \
        -exec cp {} "$pkg/src/$dir/" \;
done
# The native host layer: pkg install builds native Octave functions.
mkdir -p "$pkg/src/octhost/include"
cp "$root/octhost/octhost.cpp" "$root/octhost/octhost.h" \
   "$root/octhost/quvo_write_oct_wrapper.m" "$pkg/src/octhost/"
cp "$root/octhost/include/mex.h" "$pkg/src/octhost/include/"
cp "$here/src-Makefile" "$pkg/src/Makefile"

# Written next to the target and renamed, so that a failed run leaves no
# half-written archive behind.
archive="$outdir/$name.tar.gz"
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$stamp" -cf - "$name" | gzip -n -9 > "$archive.part"
mv "$archive.part" "$archive"
echo "$archive"
