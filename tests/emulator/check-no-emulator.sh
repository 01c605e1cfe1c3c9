#!/bin/sh
# check-no-emulator.sh OBJDUMP REFERENCE SHIPPED...: fails when a shipped binary
# holds a trace of the unit emulator: its pipe name or its namespaces, as
# 8-bit or UTF-16 text, in the data or the symbol table. REFERENCE (the
# emulator itself) must show those traces, which proves the search finds them.
set -u
objdump=$1
reference=$2
shift 2
markers='orn6emu|EmuProtocol|CSeamConnection|SeamConnection|ORN6_FAIL_HOST_ALLOCATION'

traces() {
    # Dropping NUL bytes turns UTF-16 text of ASCII characters into plain text.
    { tr -d '\000' <"$1"; "$objdump" -t "$1" 2>/dev/null; } | LC_ALL=C grep -a -o -E "$markers" | sort -u | tr '\n' ' '
}

status=0
found=$(traces "$reference")
if [ -z "$found" ]; then
    echo "FAIL $reference: no emulator trace found in the emulator itself; the search is broken"
    status=1
fi
for file in "$@"; do
    found=$(traces "$file")
    if [ -n "$found" ]; then
        echo "FAIL $file contains emulator code: $found"
        status=1
    else
        echo "$(basename "$file"): no emulator code"
    fi
done
exit $status
