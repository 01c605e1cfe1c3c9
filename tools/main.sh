#!/bin/sh
# The main job: build everything, then let an ASIO host find and drive the
# driver against the unit emulator, as a host would on a machine with a unit:
#   1. start the unit emulator with its default unit;
#   2. register the emulator variant of the driver with regsvr32 in the Wine prefix;
#   3. run the test host (build/tools/asiohost.exe) against "ORVANE N6 ASYNC" and
#      print what the driver reports;
#   4. unregister the driver and stop the emulator again.
# The driver's init creates a hidden window, which needs a display. Wine's desktop
# process takes the display of the first program of a Wine session and keeps it,
# so the whole session (emulator included) runs on one private Xvfb display.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/tools/build.sh" >/dev/null
"$build/wine-run" --prepare

export WINEPREFIX="$build/wineprefix"
run() { "$build/wine-run" "$@"; }
emuctl="$build/emu/orn6emuctl.exe"
# The unit the emulator starts with.
unit='USB\VID_7A11&PID_0B01&MI_00\7&1A2B3C4D&0&0000'
driver="Z:$build/emu/orn6asio.dll"
report=$(mktemp)
display_file=$(mktemp)
xvfb_pid=

finish() {
    run regsvr32 /s /u "$driver" || echo "main: could not unregister the driver" >&2
    run "$emuctl" stop >/dev/null || echo "main: could not stop the unit emulator" >&2
    # The display goes only after the Wine session that uses it has ended.
    wineserver -w
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -f "$report" "$display_file"
}

# An emulator left running by an earlier session would keep that session (and
# its display) alive.
run "$emuctl" stop >/dev/null 2>&1 || true
wineserver -w

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap finish EXIT
tries=0
while [ ! -s "$display_file" ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
[ -s "$display_file" ] || { echo "main: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$display_file")"

echo "== unit emulator"
run "$emuctl" start >/dev/null
run "$emuctl" list | tr -d '\r' | sed 's/^/  /'

echo "== regsvr32 $driver"
run regsvr32 /s "$driver"
echo "  ASIO drivers: $(run "$build/tools/asiohost.exe" --list | tr -d '\r' | tr '\n' ' ')"

echo "== asiohost \"ORVANE N6 ASYNC\""
status=0
run "$build/tools/asiohost.exe" "ORVANE N6 ASYNC" --unit "$unit" >"$report" || status=$?
tr -d '\r' <"$report" | sed 's/^/  /'
exit $status
