#!/usr/bin/env bash
# Builds zembal for 64-bit and 32-bit Windows with mingw-w64, packs each build into a .zip
# (zembal.exe, README, LICENSE), and runs the end-to-end table against both .exe files under
# wine, comparing bytes after Windows' line-end translation.
#
# Needs (Debian) g++-mingw-w64-x86-64-posix, g++-mingw-w64-i686-posix, wine, wine64 and, after
# `dpkg --add-architecture i386`, wine32; unzip; and the release build for the test program.
set -euo pipefail
cd "$(dirname "$0")/.."

# Jobs as CMake and CTest take them from the environment, else one a processor.
processors=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$processors}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$processors}
for preset in windows-64 windows-32; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    (cd "build/$preset" && rm -f zembal-*.zip && cpack -G ZIP >/dev/null)
    echo "build/$preset/$(cd "build/$preset" && ls zembal-*.zip): $(unzip -Z1 build/$preset/zembal-*.zip | tr '\n' ' ')"
done
if [ ! -x build/release/tests/e2e_tests ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release
fi

# A wine of its own, started once: captured runs can stall while wine sets itself up.
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineserver -p
wineboot -i >/dev/null 2>&1

for width in 64 32; do
    echo "== The end-to-end table against build/windows-$width/zembal.exe under wine"
    ZEMBAL_PROGRAM="$PWD/build/windows-$width/zembal.exe" ZEMBAL_WINDOWS=1 ZEMBAL_WIDTH="$width" \
        ZEMBAL_RUN_UNDER=wine build/release/tests/e2e_tests --gtest_brief=1
done
