#!/usr/bin/env bash
# Whole-program throughput: zembal on 1, 2, 4, 8 and the default threads against cat and
# fold -s -w 80 on five corpora, written to /dev/null, through a pipe into cat and into a file on
# tmpfs, as medians of RUNS rounds that run every program once in turn, with the peak memory of
# each program. Every ratio is to cat on the same corpus and sink ("cat < file | cat" for the
# pipe).
#
#   bench/throughput.sh [BYTES] [RUNS]
#
# BYTES is the size of each corpus (1 GiB by default), RUNS the rounds (5). Needs GNU time
# (Debian: time) and the release builds (the 32-bit one is
# measured when it exists). The corpora are made under build/bench/:
#   prose     15% empty lines, the others around 400 characters (up to 1600), words of 1 to 12
#             letters, a tab now and then
#   short     lines of 0 to 70 characters: nothing to wrap
#   noblanks  lines of 100 to 5000 letters: hard cuts only
#   real      this machine's licence, copyright and README files as they are (mostly short
#             lines), repeated to the size
#   joined    the same text with each paragraph joined into one line (cut at 3000 characters)
# The artificial ones are the same on every machine; the real ones are this machine's.
set -euo pipefail
cd "$(dirname "$0")/.."

bytes=${1:-1073741824}
runs=${2:-5}
work=build/bench
mkdir -p "$work"
tmpfs=${ZEMBAL_TMPFS:-/dev/shm}

command -v /usr/bin/time >/dev/null || { echo "error: /usr/bin/time is needed (Debian: time)" >&2; exit 1; }
[ -x build/release/zembal ] || { echo "error: build the release preset first" >&2; exit 1; }

"${CXX:-c++}" -O2 -std=c++17 -o "$work/make_corpus" bench/make_corpus.cpp

# The machine's own texts, in a fixed order: licences, copyright files, READMEs.
real_text() {
    find /usr/share/common-licenses /usr/share/doc -type f \
        \( -path '/usr/share/common-licenses/*' -o -name copyright -o -name 'README*' \) \
        ! -name '*.gz' ! -name '*.html' 2>/dev/null | LC_ALL=C sort | while read -r file; do
        cat "$file"
    done
}

# Paragraphs (runs of lines between empty ones) joined into one line each, leading blanks
# dropped, cut into lines of at most 3000 characters.
joined_text() {
    awk 'BEGIN { RS = ""; ORS = "\n" }
         { gsub(/\n[ \t]*/, " ")
           while (length($0) > 3000) { print substr($0, 1, 3000); $0 = substr($0, 3001) }
           print }'
}

# `count` bytes of standard input repeated as often as it takes.
repeated_to() {
    local text=$work/text.$$
    cat >"$text"
    [ -s "$text" ] || { echo "error: no text for the corpus" >&2; exit 1; }
    while cat "$text"; do :; done | head -c "$1"  # until head has enough
    rm -f "$text"
}

make_corpus() {
    local kind=$1 corpus=$2
    case "$kind" in
        real) real_text | repeated_to "$bytes" >"$corpus" ;;
        joined) real_text | joined_text | repeated_to "$bytes" >"$corpus" ;;
        *) "$work/make_corpus" "$kind" "$bytes" >"$corpus" ;;
    esac
}

programs=("cat" "fold -s -w 80")
# The 64-bit program on one thread (as today's pipes and small files), on 2, 4 and 8, and on the
# default; the 32-bit one on the default.
for threads in 1 2 4 8 0; do
    programs+=("env ZEMBAL_THREADS=$threads build/release/zembal")
done
[ -x build/release-32/zembal ] && programs+=("env ZEMBAL_THREADS=0 build/release-32/zembal")

# Wall seconds of one run of a shell command.
one_run() {
    local start end
    start=$(date +%s%N)
    sh -c "$1"
    end=$(date +%s%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}

# The median of the numbers in a file, one a line.
median() {
    sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Peak resident memory in KiB of a program run on a file to /dev/null.
peak_kib() {
    /usr/bin/time -f %M $1 <"$2" 2>&1 >/dev/null | tail -n 1
}

printf 'corpus    sink     program                                    seconds  vs cat  fold/it  peak KiB\n'
for kind in prose short noblanks real joined; do
    corpus="$work/$kind-$bytes.txt"
    [ -f "$corpus" ] || make_corpus "$kind" "$corpus"
    for sink in null pipe tmpfs; do
        # Every program once a round, the rounds one after another: a machine that slows down
        # or speeds up does so for all of them alike. One round first, not counted.
        for round in $(seq 0 "$runs"); do
            for index in "${!programs[@]}"; do
                program=${programs[$index]}
                case "$sink" in
                    null) command="$program < $corpus > /dev/null" ;;
                    pipe) command="$program < $corpus | cat > /dev/null" ;;
                    tmpfs) command="$program < $corpus > $tmpfs/zembal-bench.out" ;;
                esac
                took=$(one_run "$command")
                [ "$round" = 0 ] || echo "$took" >>"$work/times.$index"
            done
        done
        rm -f "$tmpfs/zembal-bench.out"
        cat_seconds=$(median "$work/times.0")
        fold_seconds=$(median "$work/times.1")
        for index in "${!programs[@]}"; do
            program=${programs[$index]}
            awk -v k="$kind" -v s="$sink" -v p="$program" -v t="$(median "$work/times.$index")" \
                -v c="$cat_seconds" -v f="$fold_seconds" -v m="$(peak_kib "$program" "$corpus")" \
                'BEGIN { printf "%-9s %-8s %-42s %7.3f  %6.2f  %7.2f  %8d\n", k, s, p, t, t / c, f / t, m }'
            rm -f "$work/times.$index"
        done
    done
done
