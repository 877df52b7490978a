#!/usr/bin/env bash
# Builds zembal for Linux on 64-bit ARM, 32-bit ARM and big-endian s390x, runs every test of
# each build under qemu-user (on fewer than 4 processors the ARM builds' unit tests only), and
# compares each program with the x86 one on random command lines and inputs: the same bytes (but
# for the banner's width) and the same status.
#
#   tests/run-cross.sh [ROUNDS]      (random cases a build, 2000 by default)
#
# Needs (Debian) clang, qemu-user-static, libstdc++-12-dev-{arm64,armhf,s390x}-cross and
# binutils-{aarch64-linux-gnu,arm-linux-gnueabihf,s390x-linux-gnu}; and the release build.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-2000}
source tests/jobs.sh

cmake --preset release >/dev/null
cmake --build --preset release

# One build: built, its tests run under its emulator (every test, or with `units` as $2 the unit
# tests only), then compared with the x86 build.
check_build() {
    local preset=$1 tests=${2:-every} emulator compared
    echo "== $preset: build, then $([ "$tests" = units ] && echo 'the unit tests' || echo 'every test') under its emulator"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    if [ "$tests" = units ]; then
        ctest --preset "$preset" -R '^unit\.'
    else
        ctest --preset "$preset"
    fi
    # The emulator that the toolchain file names, as the build's cache holds it.
    emulator=$(sed -n 's/^ZEMBAL_EMULATOR:INTERNAL=//p' "build/$preset/CMakeCache.txt")
    [ -n "$emulator" ] || { echo "error: build/$preset names no emulator" >&2; return 1; }
    if ! compared=$(ZEMBAL_OTHER_BUILD="$PWD/build/$preset/zembal" \
        ZEMBAL_OTHER_RUN_UNDER="$emulator" ZEMBAL_CROSS_ROUNDS="$rounds" \
        build/release/tests/cross_build_tests --gtest_brief=1 2>&1); then
        echo "$compared" >&2
        echo "error: the $preset program and the x86 one differ (above)" >&2
        return 1
    fi
    echo "The $preset program ($emulator) and the x86 one gave the same bytes and status on $rounds random command lines and inputs"
}

presets=(linux-arm64 linux-armhf linux-s390x)
# On few processors, where the builds run one after the other, the ARM builds run their unit
# tests only (the scan, the wrapper, the loops and the Unicode layer without SIMD), and the
# big-endian s390x build every test, so that the stage stays within CI's time there.
if [ "$processors" -lt $((2 * ${#presets[@]})) ]; then
    for preset in "${presets[@]}"; do
        if [ "$processors" -lt 4 ] && [ "$preset" != linux-s390x ]; then
            check_build "$preset" units
        else
            check_build "$preset"
        fi
    done
    exit 0
fi
# With processors to spare the builds run side by side, each on its share of them, and each
# one's report is shown whole once it is done.
share=$((processors / ${#presets[@]}))
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for preset in "${presets[@]}"; do
    CMAKE_BUILD_PARALLEL_LEVEL=$share CTEST_PARALLEL_LEVEL=$share \
        check_build "$preset" >"$logs/$preset" 2>&1 &
    pids+=($!)
done
failed=0
for index in "${!presets[@]}"; do
    wait "${pids[$index]}" || failed=1
    cat "$logs/${presets[$index]}"
done
exit "$failed"
