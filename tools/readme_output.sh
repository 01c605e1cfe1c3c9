#!/bin/sh
# README.md's "What the main job shows" is the main job's own output, abridged:
#   sh tools/readme_output.sh --write   run `sh tools/main.sh` as on a fresh machine and
#                                       write its abridged output into README.md
#   sh tools/readme_output.sh --check   run it and fail when README.md says otherwise
#                                       (the test suite runs this: readme_main_output)
# A fresh machine has no driver settings yet: they are deleted from the build's
# Wine prefix first, so the driver runs at its defaults. The checkout's path
# becomes $PWD. The figures of the few seconds of streaming (buffer switches,
# loopback lag, frames verified, glitches, overruns) differ from run to run:
# --check compares those lines with their numbers left out.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
readme="$root/README.md"
begin='<!-- main-job-output: made by tools/readme_output.sh -->'
end='<!-- /main-job-output -->'
mode=${1:-}
case "$mode" in
--write | --check) ;;
*)
    echo "usage: sh tools/readme_output.sh --write | --check" >&2
    exit 2
    ;;
esac

output=$(mktemp)
abridged=$(mktemp)
written=$(mktemp)
trap 'rm -f "$output" "$abridged" "$written" "$output.n" "$written.n"' EXIT

"$root/tools/build.sh" >/dev/null
"$root/build/wine-run" reg delete 'HKCU\Software\ORVANE\N6 ASIO' /f >/dev/null 2>&1 || true
# The main job's exit code is its own check; here only what it prints matters.
sh "$root/tools/main.sh" >"$output" 2>&1 || true

# Kept: the section lines, the emulated unit (its middle cut), what the driver
# reports and the unit received, and the stream's result lines.
awk -v root="Z:$root/" '
    function unrooted(line,    at) {
        at = index(line, root)
        return at == 0 ? line : substr(line, 1, at - 1) "Z:$PWD/" substr(line, at + length(root))
    }
    /^== / {
        section = index($0, "--stream") ? "stream" : (index($0, "== asiohost") ? "host" : "other")
        line = unrooted($0)
        sub(/ +$/, "", line)
        print line
        next
    }
    section == "other" && $0 == "  ok" { next }
    /^  id=/ { sub(/ service=.* signal=/, " ... signal=") }
    section == "host" && (/^  (version|error text|period count|disposeBuffers):/ || /^    (in|out) /) { next }
    # Of the stream, its result: not the description again, nor the departures a glitch prints.
    section == "stream" && !/^  (stream|buffer switches|loopback lag|frames verified|frames lost or wrong|emulator):/ {
        next
    }
    { sub(/ +$/, ""); print }
' "$output" >"$abridged"

# The README block without its four-space indent.
awk -v begin="$begin" -v end="$end" '
    $0 == end { inside = 0 }
    inside && /^    / { print substr($0, 5) }
    $0 == begin { inside = 1 }
' "$readme" >"$written"

if [ "$mode" = --write ]; then
    awk -v begin="$begin" -v end="$end" -v block="$abridged" '
        $0 == begin {
            print
            print ""
            while ((getline line < block) > 0) print "    " line
            print ""
            skipping = 1
            next
        }
        $0 == end { skipping = 0 }
        !skipping { print }
    ' "$readme" >"$written"
    cat "$written" >"$readme"
    echo "README.md: the main job's output written"
    exit 0
fi

unnumbered() {
    sed -e '/^  \(buffer switches\|loopback lag\|frames verified\|frames lost or wrong\|emulator\):/s/[0-9][0-9]*/N/g' "$1"
}
unnumbered "$written" >"$written.n"
unnumbered "$abridged" >"$output.n"
if [ ! -s "$abridged" ] || ! diff -u "$written.n" "$output.n"; then
    echo "README.md's main job output is not what sh tools/main.sh prints (-: README, +: this run);" \
        "sh tools/readme_output.sh --write makes it anew" >&2
    exit 1
fi
echo "README.md's main job output is what sh tools/main.sh prints"
