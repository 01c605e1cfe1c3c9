#!/bin/sh
# check-imports.sh OBJDUMP FILE...: fails when a shipped binary imports a DLL
# that is not part of Windows itself (for example a MinGW runtime DLL).
set -u
objdump=$1
shift
allowed='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|setupapi|shell32|shlwapi|comctl32|comdlg32|version|gdiplus|msimg32|avrt|winmm|uxtheme|msvcrt|ntdll)\.dll$'
status=0
for file in "$@"; do
    imports=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
    if [ -z "$imports" ]; then
        echo "FAIL $file: no import table found"
        status=1
        continue
    fi
    for dll in $imports; do
        if ! printf '%s\n' "$dll" | grep -Eq "$allowed"; then
            echo "FAIL $file imports $dll"
            status=1
        fi
    done
    echo "$(basename "$file"): imports $(echo $imports)"
done
exit $status
