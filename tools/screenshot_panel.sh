#!/bin/sh
# Takes the control panel's picture (docs/control-panel.png) again: the emulator
# variant of the panel on a Wine desktop beside a host that streams through the
# driver, so the unit in use and the "Dropouts: N" line show; two emulated
# units, settings as on a fresh machine.
#   sh tools/screenshot_panel.sh [OUT.png]
# Everything runs on a display of its own (xvfb-run) in a Wine prefix of its own
# (build/screenshot-prefix), which holds Wine's own fonts (fonts-wine, installed
# by tools/setup.sh): Tahoma for the dialogs, Marlett for the caption buttons.
# Debian's Wine 8 does not load them from /usr/share/wine/fonts by itself, so
# they are copied into the prefix's Windows fonts folder. The test suite's
# prefix is left as it is.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
export WINEPREFIX="$build/screenshot-prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs while the prefix is created.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ "${1:-}" != --on-display ]; then
    "$root/tools/setup.sh" --screenshot >/dev/null
    "$root/tools/build.sh" >/dev/null
    if [ ! -f "$WINEPREFIX/.orn6-ready" ]; then
        rm -rf "$WINEPREFIX"
        DISPLAY= wineboot --init >/dev/null 2>&1
        wineserver -w
        touch "$WINEPREFIX/.orn6-ready"
    fi
    cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" --on-display "${1:-$root/docs/control-panel.png}"
fi
out=$2

emuctl="$build/emu/orn6emuctl.exe"
driver="Z:$build/emu/orn6asio.dll"
# Big enough for the panel wherever Wine places it; the picture is cut to the panel.
desktop_size=800x500
desktop="n6shot,$desktop_size"
second='USB\VID_7A22&PID_0C02&MI_00\7&2&0&1'
# How long the host streams: it must outlast the wait for the panel's line.
stream_seconds=60
# The panel reads the dropout count four times a second once it has seen the host.
settle_seconds=8
shot=$(mktemp --suffix=.png)

finish() {
    wine regsvr32 /s /u "$driver" || echo "screenshot: could not unregister the driver" >&2
    wine "$emuctl" stop >/dev/null || echo "screenshot: could not stop the unit emulator" >&2
    # The panel and the host end with the session, before the display goes.
    wineserver -k || true
    wineserver -w
    rm -f "$shot"
}
trap finish EXIT

# A fresh machine's settings: the first unit, the default buffer size and rate.
wine reg delete 'HKCU\Software\ORVANE\N6 ASIO' /f >/dev/null 2>&1 || true
# The emulator sends its device broadcasts to the windows of its own desktop, and
# the desktop lives as long as the emulator started on it.
wine explorer /desktop="$desktop" "$emuctl" start >/dev/null 2>&1 &
tries=0
until wine "$emuctl" list >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -lt 50 ] || { echo "screenshot: the unit emulator did not start" >&2; exit 1; }
    sleep 0.2
done
wine "$emuctl" add "id=\"$second\"" 'desc=ORVANE N6 Studio' label=S >/dev/null
wine regsvr32 /s "$driver"
wine explorer /desktop="$desktop" "$build/tools/asiohost.exe" "ORVANE N6 ASYNC" --stream "$stream_seconds" \
    >/dev/null 2>&1 &
wine explorer /desktop="$desktop" "$build/emu/orn6asiocpl.exe" >/dev/null 2>&1 &
sleep "$settle_seconds"

/usr/bin/import -window root "$shot"
# The desktop, then the panel: the desktop's background colour (its far corner) is trimmed away.
corner="$((${desktop_size%x*} - 1)),$((${desktop_size#*x} - 1))"
background=$(/usr/bin/convert "$shot" -format "%[pixel:p{$corner}]" info:)
/usr/bin/convert "$shot" -crop "$desktop_size+0+0" +repage -bordercolor "$background" -border 1 -trim +repage \
    "PNG24:$out"
echo "screenshot: $out"
