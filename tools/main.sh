#!/bin/sh
# The main job: build the three deliverables and show what they are.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh" >/dev/null
build="$root/build"
objdump=x86_64-w64-mingw32-objdump
for file in orn6asio.dll orn6asiocpl.exe orn6coinst.dll; do
    path="$build/bin/$file"
    echo "== $file ($(stat -c %s "$path") bytes)"
    "$objdump" -f "$path" | sed -n 's/^file format /  format: /p'
    echo "  imports: $("$objdump" -p "$path" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')"
    exports=$("$objdump" -p "$path" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/.*\] //p' | tr '\n' ' ')
    [ -n "$exports" ] && echo "  exports: $exports"
    "$build/wine-run" "$build/tools/showversion.exe" "$path" | sed 's/^/  /'
done
