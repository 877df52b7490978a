#!/usr/bin/env bash
# Builds zembal for 64-bit and 32-bit x86 and runs every test against each build.
# The 32-bit half needs a compiler that can build -m32 programs (on Debian: g++-multilib);
# without one it is skipped with a note, unless ZEMBAL_REQUIRE_32BIT=1 asks for it.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)

build() {
    cmake --preset "$1"
    cmake --build --preset "$1" --parallel "$jobs"
}

can_build_32_bit() {
    local probe
    probe=$(mktemp -d)
    printf '#include <string>\nint main() { return static_cast<int>(std::string("x").size()) - 1; }\n' >"$probe/probe.cpp"
    "${CXX:-c++}" -m32 "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 && "$probe/probe"
    local result=$?
    rm -rf "$probe"
    return $result
}

build release
ctest --preset release --parallel "$jobs"
if can_build_32_bit; then
    build release-32
    echo "Comparing the 64-bit and the 32-bit program on random command lines and inputs"
    ZEMBAL_OTHER_BUILD="$PWD/build/release-32/zembal" build/release/tests/e2e_tests --gtest_filter='CrossBuild.*' --gtest_brief=1
    ctest --preset release-32 --parallel "$jobs"
elif [ "${ZEMBAL_REQUIRE_32BIT:-0}" = 1 ]; then
    echo "error: the 32-bit build is required, but this compiler cannot build -m32 programs (on Debian: apt-get install g++-multilib)" >&2
    exit 1
else
    echo "32-bit build skipped: this compiler cannot build -m32 programs (on Debian: apt-get install g++-multilib)"
fi
