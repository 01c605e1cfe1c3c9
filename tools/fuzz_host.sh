#!/bin/sh
# The host-call fuzzer (build/tests/asio_host_fuzz.exe) with fresh seeds, for as
# long as asked, with Wine's heap checking on and on a private Xvfb display (the
# driver's init creates a hidden window). It runs seeds S, S+1, … (S from the
# clock unless given), prints one line per sequence and the totals, and for each
# failing seed its sequence; `asio_host_fuzz.exe DLL --seed=S` replays one.
#   sh tools/fuzz_host.sh --seconds 3600
#   sh tools/fuzz_host.sh --seconds 600 --first-seed 1700000000
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
seconds=600
first=$(date +%s)
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --first-seed) first=$2; shift 2 ;;
    *) echo "usage: fuzz_host.sh [--seconds N] [--first-seed S]" >&2; exit 2 ;;
    esac
done
"$root/tools/build.sh" >/dev/null
echo "seeds from $first for $seconds s; load: $(uptime)"
status=0
ORN6_XVFB=1 WINEDEBUG=warn+heap "$build/wine-run" "$build/tests/asio_host_fuzz.exe" "Z:$build/emu/orn6asio.dll" \
    --first-seed="$first" --seconds="$seconds" || status=$?
echo "load: $(uptime)"
exit "$status"
