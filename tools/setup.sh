#!/bin/sh
# Installs the Debian packages the build and the tests need (as root), when missing.
#   sh tools/setup.sh                the build and the test suite
#   sh tools/setup.sh --bench        also what tools/bench.sh draws its figures with
#   sh tools/setup.sh --screenshot   also what tools/screenshot_panel.sh takes its picture with
# fonts-wine holds Wine's own fonts (Tahoma, Marlett for the caption buttons, MS Sans
# Serif), so windows are drawn as on Windows; Wine only recommends it.
set -eu
packages="cmake make mingw-w64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64 fonts-wine xvfb"
for option in "$@"; do
    case "$option" in
    --bench) packages="$packages python3 python3-matplotlib" ;;
    --screenshot) packages="$packages imagemagick xauth" ;;
    *)
        echo "setup: unknown option $option" >&2
        exit 2
        ;;
    esac
done
missing=
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $package"
    fi
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q $missing
fi
