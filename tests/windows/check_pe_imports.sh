#!/bin/sh
# check_pe_imports.sh OBJDUMP FILE...
# A MEX file for Windows, linked as MATLAB's MinGW setup links it, imports
# only from the host's DLL and Windows' own (KERNEL32, msvcrt): the
# compiler's runtime, libgomp and winpthreads are inside it. It exports
# mexFunction and nothing else. Checked from each file's headers.
set -u
objdump=$1
shift
status=0
for file in "$@"; do
    name=$(basename "$file")
    headers=$("$objdump" -p "$file") || { echo "$name: unreadable"; status=1; continue; }
    dlls=$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    for dll in $dlls; do
        case $dll in
            libquvo_mexhost.dll|kernel32.dll|msvcrt.dll) ;;
            *) echo "$name: imports from $dll"; status=1 ;;
        esac
    done
    # The export table lists names as "[   0] mexFunction".
    exports=$(printf '%s\n' "$headers" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
              sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p')
    if [ "$exports" != "mexFunction" ]; then
        echo "$name: exports '$(echo $exports)' instead of mexFunction alone"
        status=1
    fi
    [ $status -eq 0 ] && echo "$name: imports from $(echo $dlls), exports mexFunction"
done
exit $status
