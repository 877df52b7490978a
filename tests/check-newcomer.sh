#!/usr/bin/env bash
# Follows the README as a newcomer does, on a fresh clone of the commit checked out: its two
# commands for a fresh machine (the release preset and the sample, then every test against the
# 64-bit and the 32-bit build), wherever they stand in it, then the plain build without the
# presets, with CMake's default generator and its tests, and with Ninja (on fewer than 4
# processors the default generator's build alone). BUILDING.md's Quick
# start repeats the README's lines for a fresh machine, and must hold them as they are. CI's
# run of the README's test command is this one.
#
#   tests/check-newcomer.sh
set -euo pipefail
cd "$(dirname "$0")/.."

source tests/jobs.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$PWD" "$work/zembal"
cd "$work/zembal"

echo "== The README's commands for a fresh machine: the release preset and the sample"
# The README's command as it stands, taken from it so that the two cannot drift apart.
quick_start=$(grep -m 1 '^cmake --preset release && ' README.md)
[ -n "$quick_start" ] || { echo "error: the README has no build command" >&2; exit 1; }
install_line=$(grep -m 1 '^apt-get update && apt-get install ' README.md)
[ -n "$install_line" ] || { echo "error: the README has no apt-get line" >&2; exit 1; }
sample=$(bash -c "$quick_start" 2>&1) || { echo "$sample" >&2; echo "error: the build command failed" >&2; exit 1; }
grep -q '^zembal reads text line by line' <<<"$sample" || {
    echo "$sample" >&2
    echo "error: the build command did not end with the wrapped sample" >&2
    exit 1
}

# The second command as the README gives it.
run_all=$(grep -m 1 '^tests/run-all\.sh$' README.md)
[ -n "$run_all" ] || { echo "error: the README has no test command" >&2; exit 1; }

echo "== BUILDING.md's Quick start: the README's lines as they are"
for line in "$install_line" "$quick_start" "$run_all"; do
    grep -qxF -- "$line" BUILDING.md || {
        echo "error: BUILDING.md's Quick start lacks the README's line: $line" >&2
        exit 1
    }
done
echo "BUILDING.md holds the README's apt-get line and its two commands"

echo "== The README's commands for a fresh machine: every test against the 64-bit and the 32-bit build"
# The 32-bit half is required, as the README's apt-get line installs what it needs.
if ! ZEMBAL_REQUIRE_32BIT=1 bash -c "$run_all" >"$work/run-all.log" 2>&1; then
    tail -n 60 "$work/run-all.log" >&2
    echo "error: the README's test command failed" >&2
    exit 1
fi
grep -E '^100% tests passed|^The 64-bit and the 32-bit program' "$work/run-all.log"

# On fewer than 4 processors, where CI has the least time, the plain build with the default
# generator alone, built and not tested: the presets' builds above ran every test.
generators=(default Ninja)
[ "$processors" -lt 4 ] && generators=(default)
for generator in "${generators[@]}"; do
    echo "== the plain build, generator: $generator"
    build=build-plain-$generator
    if [ "$generator" = default ]; then
        cmake -B "$build" >/dev/null
    else
        cmake -B "$build" -G "$generator" >/dev/null
    fi
    cmake --build "$build" >/dev/null
    # The tests once: the generator changes how they are built, not what they run.
    if [ "$generator" = default ] && [ "$processors" -ge 4 ]; then
        ctest --test-dir "$build" --output-on-failure | tail -n 3
    fi
done
echo "A fresh clone builds and passes its tests by the README's commands"
