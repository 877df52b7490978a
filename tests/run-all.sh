#!/usr/bin/env bash
# Builds zembal for 64-bit and 32-bit x86 and runs every test against each build.
# The 32-bit half needs a compiler that can build -m32 programs (on Debian: g++-multilib);
# without one it is skipped with a note, unless ZEMBAL_REQUIRE_32BIT=1 asks for it.
set -euo pipefail
cd "$(dirname "$0")/.."

source tests/jobs.sh

build() {
    cmake --preset "$1"
    cmake --build --preset "$1"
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
ctest --preset release
if can_build_32_bit; then
    build release-32
    ctest --preset release-32
    rounds=${ZEMBAL_CROSS_ROUNDS:-400}
    if ! compared=$(ZEMBAL_OTHER_BUILD="$PWD/build/release-32/zembal" ZEMBAL_CROSS_ROUNDS="$rounds" \
        build/release/tests/cross_build_tests --gtest_brief=1 2>&1); then
        echo "$compared" >&2
        echo "error: the 64-bit and the 32-bit program differ (above)" >&2
        exit 1
    fi
    echo "The 64-bit and the 32-bit program gave the same bytes and status on $rounds random command lines and inputs"
elif [ "${ZEMBAL_REQUIRE_32BIT:-0}" = 1 ]; then
    echo "error: the 32-bit build is required, but this compiler cannot build -m32 programs (on Debian: apt-get install g++-multilib)" >&2
    exit 1
else
    echo "32-bit build skipped: this compiler cannot build -m32 programs (on Debian: apt-get install g++-multilib)"
fi
