#!/usr/bin/env bash
# Runs the end-to-end table against a Windows build's program under wine, comparing bytes after
# Windows' line-end translation. The table is the Linux one, built by the release preset (here,
# when it is not up to date); wine gets a prefix of its own beside the program, made once.
#
#   tests/run-under-wine.sh PROGRAM.exe WIDTH [GTEST_ARGUMENTS...]
#
# Needs (Debian) wine, wine64 and, after `dpkg --add-architecture i386`, wine32.
set -euo pipefail
program=$(realpath "$1")
width=$2
shift 2
cd "$(dirname "$0")/.."
source tests/jobs.sh

cmake --preset release >/dev/null
cmake --build --preset release --target e2e_tests >/dev/null

WINEPREFIX=$(dirname "$program")/wine-prefix
export WINEPREFIX WINEDEBUG=-all
# Set up once and kept running for the whole table: captured runs can stall while wine sets
# itself up.
if [ ! -f "$WINEPREFIX/.made" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
fi
wineserver -k 2>/dev/null || true  # one left by a run that was killed
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/.made" ]; then
    wineboot -i >/dev/null 2>&1
    touch "$WINEPREFIX/.made"
fi

ZEMBAL_PROGRAM="$program" ZEMBAL_WINDOWS=1 ZEMBAL_WIDTH="$width" ZEMBAL_RUN_UNDER=wine \
    build/release/tests/e2e_tests --gtest_brief=1 "$@"
