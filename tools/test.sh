#!/bin/sh
# The whole test suite: build, create the Wine prefix, run every test under CTest.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh"
cd "$root/build"
ctest --output-on-failure
