#!/bin/sh
# Builds what the benchmark needs and runs it (build/tools/orn6bench.exe) on a
# private Xvfb display: the driver's init creates a hidden window. The bench
# starts the unit emulator itself (and stops it), registers the emulator
# variant of the driver for the run and gives the driver settings back.
#   sh tools/bench.sh                      the default run, about 5 minutes
#   sh tools/bench.sh --soak 3600          the soak: a report every minute
#   sh tools/bench.sh --soak 3600 --side-by-side --busy
#                                          reference and driver rounds of 60 s in turn
#   sh tools/bench.sh --scale              the cost curve: 2 to 64 channels, 1 to 4 units joined
#   sh tools/bench.sh --config 48000/0/2 --seconds 3 --rounds 1 --busy
# Options are orn6bench's (see tools/bench/main.cpp). Each run leaves in
# build/bench/ what it printed (run-TIME.txt, with the commit measured and the
# load average at its start and end), its figures (run-TIME.json) and their
# picture (run-TIME.png, drawn by tools/bench/draw_figures.py).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/tools/setup.sh" --bench >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target orn6bench >/dev/null
results="$build/bench"
mkdir -p "$results"
run="$results/run-$(date +%Y%m%d-%H%M%S)"
status="$run.status"
{
    echo "commit: $(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)"
    echo "load: $(uptime)"
    ORN6_XVFB=1 "$build/wine-run" "$build/tools/orn6bench.exe" --driver "Z:$build/emu/orn6asio.dll" \
        --data "Z:$run.json" "$@" && echo 0 >"$status" || echo $? >"$status"
    echo "load: $(uptime)"
} | tee "$run.txt"
code=$(cat "$status")
rm -f "$status"
if [ -s "$run.json" ]; then
    # Debian's interpreter, the one python3-matplotlib belongs to.
    /usr/bin/python3 "$root/tools/bench/draw_figures.py" "$run.json" "$run.png"
    echo "figures: $run.txt, $run.json, $run.png"
fi
exit "$code"
