#!/usr/bin/env bash
# Whole-program throughput: zembal against cat and fold -s -w 80 on five corpora, written to
# /dev/null, through a pipe into cat and into a file on tmpfs, with the peak memory of each
# program. Every ratio is to cat on the same corpus and sink ("cat < file | cat" for the pipe).
#
#   bench/throughput.sh [BYTES] [RUNS]
#
# BYTES is the size of each corpus (1 GiB by default), RUNS the runs per measurement (5). Needs
# hyperfine and GNU time (Debian: hyperfine, time) and the release builds (the 32-bit one is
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

for tool in hyperfine /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "error: $tool is needed (Debian: hyperfine, time)" >&2; exit 1; }
done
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

printf 'corpus    sink     program                    seconds  vs cat  fold/it  peak KiB\n'
for kind in prose short noblanks real joined; do
    corpus="$work/$kind-$bytes.txt"
    [ -f "$corpus" ] || make_corpus "$kind" "$corpus"
    for sink in null pipe tmpfs; do
        declare -A seconds=()
        for program in "${programs[@]}"; do
            case "$sink" in
                null) command="$program < $corpus > /dev/null" ;;
                pipe) command="$program < $corpus | cat > /dev/null" ;;
                tmpfs) command="$program < $corpus > $tmpfs/zembal-bench.out" ;;
            esac
            seconds[$program]=$(mean_seconds "$command")
        done
        rm -f "$tmpfs/zembal-bench.out"
        for program in "${programs[@]}"; do
            awk -v k="$kind" -v s="$sink" -v p="$program" -v t="${seconds[$program]}" \
                -v c="${seconds[cat]}" -v f="${seconds[fold -s -w 80]}" -v m="$(peak_kib "$program" "$corpus")" \
                'BEGIN { printf "%-9s %-8s %-26s %7.3f  %6.2f  %7.2f  %8d\n", k, s, p, t, t / c, f / t, m }'
        done
        unset seconds
    done
done
