#!/usr/bin/env bash
# Builds zembal for 64-bit and 32-bit Windows with mingw-w64, packs each build into a .zip
# (zembal.exe, README, LICENSE), and runs each build's tests: the end-to-end table against the
# .exe under wine (tests/run-under-wine.sh), comparing bytes after Windows' line-end
# translation.
#
# Needs (Debian) g++-mingw-w64-x86-64-posix, g++-mingw-w64-i686-posix, wine, wine64 and, after
# `dpkg --add-architecture i386`, wine32; unzip; and the release build for the test program.
set -euo pipefail
cd "$(dirname "$0")/.."

source tests/jobs.sh
for preset in windows-64 windows-32; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    (cd "build/$preset" && rm -f zembal-*.zip && cpack -G ZIP >/dev/null)
    echo "build/$preset/$(cd "build/$preset" && ls zembal-*.zip): $(unzip -Z1 build/$preset/zembal-*.zip | tr '\n' ' ')"
done
for width in 64 32; do
    echo "== The end-to-end table against build/windows-$width/zembal.exe under wine"
    ctest --preset "windows-$width"
done
