#!/usr/bin/env bash
# The deeper checks, beyond tests/run-all.sh: the whole test suite and a few rounds of the
# wrapper's benchmark under AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz target for
# a bounded time, and the end-to-end cases under valgrind's memcheck. Any report fails the run.
#
#   tests/run-checks.sh [FUZZ_SECONDS]
#
# Needs clang with its sanitizer and libFuzzer runtime (Debian: clang, libclang-rt-14-dev) and
# valgrind; it builds the asan, fuzz and release presets it runs.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${1:-60}
source tests/jobs.sh

echo "== The test suite under the address and undefined-behaviour sanitizers"
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
# The wrapper's benchmark writes into a buffer of its own by the wrapper's slack: a few rounds of
# each case under the sanitizers check that bound too.
if [ -x build/asan/wrap_benchmark ]; then
    build/asan/wrap_benchmark --benchmark_min_time=0.01 >/dev/null
    echo "wrap_benchmark: every case ran clean under the sanitizers"
fi

echo "== Fuzzing, ${fuzz_seconds} s a target, as many at once as there are processors"
cmake --preset fuzz
cmake --build --preset fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Runs fuzz target $1 on its seeds for the set time; its status tells whether it found anything.
fuzz() {
    mkdir -p "$work/$1"
    cp fuzz/corpus/"${1%_word}"/* "$work/$1/"
    build/fuzz/fuzz_$1 -max_total_time="$fuzz_seconds" -max_len=70000 -print_final_stats=1 \
        -artifact_prefix="$work/$1-" "$work/$1" >"$work/$1.log" 2>&1
}
targets=(wrap cmdline lineloop lineloop_word chunked units)
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$processors" ]; do
        wait -n || true
    done
    (if fuzz "$target"; then echo 0; else echo 1; fi >"$work/$target.status") &
done
wait
failed=0
for target in "${targets[@]}"; do
    if [ "$(cat "$work/$target.status")" = 0 ]; then
        echo "fuzz_$target: $(grep -o 'number_of_executed_units: [0-9]*' "$work/$target.log" | cut -d' ' -f2) runs, no finding"
    else
        tail -n 40 "$work/$target.log"
        echo "error: fuzz_$target found a failing input:" "$work/$target"-* >&2
        failed=1
    fi
done
[ "$failed" = 0 ] || exit 1

echo "== The end-to-end cases under valgrind"
# Built here, so that valgrind runs this checkout's program, not whatever build/release holds.
cmake --preset release >/dev/null
cmake --build --preset release
ZEMBAL_RUN_UNDER="valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite" \
    ctest --preset release --tests-regex '^e2e\.'
