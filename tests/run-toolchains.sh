#!/usr/bin/env bash
# Builds the release configuration with other compilers and another CMake, warnings as errors,
# and runs every test of each (the newest CMake's unit tests only, on fewer than 4 processors):
# g++-11 (Ubuntu 22.04's), clang++-16, and the CMake named by
# ZEMBAL_NEWEST_CMAKE (a cmake program with its ctest beside it, such as a 4.x one). A compiler
# or a CMake that is not there is skipped with a note, unless ZEMBAL_REQUIRE_TOOLCHAINS=1 asks
# for every one.
#
#   ZEMBAL_NEWEST_CMAKE=/opt/cmake-4/bin/cmake tests/run-toolchains.sh
set -euo pipefail
cd "$(dirname "$0")/.."

source tests/jobs.sh

missing() {
    if [ "${ZEMBAL_REQUIRE_TOOLCHAINS:-0}" = 1 ]; then
        echo "error: $1 is required but not installed" >&2
        exit 1
    fi
    echo "$1 is not installed: skipped"
}

# Configures the release preset into build/NAME with CMAKE, extra cache settings after it, then
# builds and runs the tests there.
# Builds with `cmake` and runs the tests: every one, or with `units` as $3 the unit tests only.
build_and_test() {
    local name=$1 cmake=$2 tests=$3
    shift 3
    echo "== $name"
    "$cmake" --preset release -B "build/$name" "$@" >/dev/null
    "$cmake" --build "build/$name"
    local only=()
    [ "$tests" = units ] && only=(-R '^unit\.')
    "$(dirname "$cmake")/ctest" --test-dir "build/$name" --output-on-failure --no-tests=error \
        "${only[@]}" | tail -n 3
}

for compiler in g++-11 clang++-16; do
    if command -v "$compiler" >/dev/null; then
        build_and_test "$compiler" "$(command -v cmake)" every -DCMAKE_CXX_COMPILER="$compiler"
    else
        missing "$compiler"
    fi
done

newest=${ZEMBAL_NEWEST_CMAKE:-}
if [ -n "$newest" ] && [ -x "$newest" ]; then
    # The newest CMake builds with the release build's compiler, whose tests run in every other
    # stage: on fewer than 4 processors its unit tests only.
    build_and_test "cmake-$("$newest" --version | head -n 1 | cut -d' ' -f3)" "$newest" \
        "$([ "$processors" -lt 4 ] && echo units || echo every)"
else
    missing "the CMake of ZEMBAL_NEWEST_CMAKE"
fi
