#!/usr/bin/env bash
# Builds zembal for Linux on 64-bit ARM, 32-bit ARM and big-endian s390x, runs every test of
# each build under qemu-user, and compares each program with the x86 one on random command
# lines and inputs: the same bytes (but for the banner's width) and the same status.
#
#   tests/run-cross.sh [ROUNDS]      (random cases a build, 2000 by default)
#
# Needs (Debian) clang, qemu-user-static, libstdc++-12-dev-{arm64,armhf,s390x}-cross and
# binutils-{aarch64-linux-gnu,arm-linux-gnueabihf,s390x-linux-gnu}; and the release build.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-2000}
processors=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$processors}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$processors}

cmake --preset release >/dev/null
cmake --build --preset release

# preset, qemu's name for the processor, the target's root of libraries
targets=("linux-arm64 aarch64 /usr/aarch64-linux-gnu"
         "linux-armhf arm /usr/arm-linux-gnueabihf"
         "linux-s390x s390x /usr/s390x-linux-gnu")
for target in "${targets[@]}"; do
    read -r preset processor root <<<"$target"
    echo "== $preset: build, then every test under qemu-$processor-static"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
    if ! compared=$(ZEMBAL_OTHER_BUILD="$PWD/build/$preset/zembal" \
        ZEMBAL_OTHER_RUN_UNDER="qemu-$processor-static -L $root" ZEMBAL_CROSS_ROUNDS="$rounds" \
        build/release/tests/cross_build_tests --gtest_brief=1 2>&1); then
        echo "$compared" >&2
        echo "error: the $preset program and the x86 one differ (above)" >&2
        exit 1
    fi
    echo "The $preset program and the x86 one gave the same bytes and status on $rounds random command lines and inputs"
done
