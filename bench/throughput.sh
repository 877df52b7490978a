#!/usr/bin/env bash
# Whole-program throughput: zembal against cat and fold -s -w 80 on three corpora, written to
# /dev/null and through a pipe, with the peak memory of each program.
#
#   bench/throughput.sh [BYTES] [RUNS]
#
# BYTES is the size of each corpus (1 GiB by default), RUNS the runs per measurement (5). Needs
# hyperfine and GNU time (Debian: hyperfine, time) and the release builds (the 32-bit one is
# measured when it exists). Corpora are made deterministically under build/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."

bytes=${1:-1073741824}
runs=${2:-5}
work=build/bench
mkdir -p "$work"

for tool in hyperfine /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "error: $tool is needed (Debian: hyperfine, time)" >&2; exit 1; }
done
[ -x build/release/zembal ] || { echo "error: build the release preset first" >&2; exit 1; }

"${CXX:-c++}" -O2 -std=c++17 -o "$work/make_corpus" bench/make_corpus.cpp

programs=("cat" "fold -s -w 80" "build/release/zembal")
[ -x build/release-32/zembal ] && programs+=("build/release-32/zembal")

# Mean wall time in seconds of a shell command, over $runs runs.
mean_seconds() {
    hyperfine --runs "$runs" --warmup 1 --export-csv "$work/run.csv" --style none "$1" >/dev/null
    awk -F, 'NR == 2 { print $2 }' "$work/run.csv"
}

# Peak resident memory in KiB of a program run on a file to /dev/null.
peak_kib() {
    /usr/bin/time -f %M $1 <"$2" 2>&1 >/dev/null | tail -n 1
}

printf 'corpus    sink     program                    seconds  vs cat  vs fold  peak KiB\n'
for kind in prose short noblanks; do
    corpus="$work/$kind-$bytes.txt"
    [ -f "$corpus" ] || "$work/make_corpus" "$kind" "$bytes" >"$corpus"
    for sink in null pipe; do
        declare -A seconds=()
        for program in "${programs[@]}"; do
            if [ "$sink" = null ]; then
                command="$program < $corpus > /dev/null"
            else
                command="$program < $corpus | cat > /dev/null"
            fi
            seconds[$program]=$(mean_seconds "$command")
        done
        for program in "${programs[@]}"; do
            awk -v k="$kind" -v s="$sink" -v p="$program" -v t="${seconds[$program]}" \
                -v c="${seconds[cat]}" -v f="${seconds[fold -s -w 80]}" -v m="$(peak_kib "$program" "$corpus")" \
                'BEGIN { printf "%-9s %-8s %-26s %7.3f  %6.2f  %7.3f  %8d\n", k, s, p, t, t / c, t / f, m }'
        done
        unset seconds
    done
done
