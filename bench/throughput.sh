#!/usr/bin/env bash
# Whole-program benchmark: every figure of doc/performance.md from one run, printed as the
# Markdown tables that document shows, after a line that names the machine. Four parts, run in
# this order:
#
#   throughput  zembal on 1, 2, 4, 8 and the default threads (and the 32-bit build on the default,
#               where it is built) against cat and fold -s -w 80 on five corpora, written to
#               /dev/null, through a pipe into cat, into a file on tmpfs and into a file on disk;
#               every ratio is to cat on the same corpus and sink ("cat < file | cat" for the
#               pipe); and the peak memory of each program
#   split       the threads against separate processes: at 2, 3, 4, 8 and the default threads, one
#               zembal on the whole corpus against as many one-thread zembals started together
#               on its parts split at newlines (split -n l/N), to /dev/null: wall and processor
#               time, on prose, short and noblanks
#   startup     a file of 100 bytes named on the command line, and a line on a pipe as standard
#               input, zembal against cat: 2000 runs of each in turn, zembal, cat, zembal...
#   modes       ZEMBAL_COUNT=bytes, characters and columns on one thread and the default threads
#               to /dev/null, on prose and the UTF-8 corpora lithuanian and cjk, as ratios to
#               bytes, with the peak memory of each
#
#   bench/throughput.sh [--only PART[,PART...]] [BYTES [RUNS]]
#
# BYTES is the size of each corpus (1 GiB by default, or $BYTES), RUNS the rounds (5, or $RUNS).
# Every figure is a median of RUNS rounds, each running every program once in turn, after one
# round that is not counted: a machine that slows down or speeds up does so for all of them alike.
# --only runs the parts named (once each, in the order above). Needs the release build (the 32-bit
# one is measured when it exists) and a C++ compiler ($CXX, else c++) for the helpers.
#
# The corpora, cached under build/bench/ (BYTES each, seven of them):
#   prose       15% empty lines, the others around 400 characters (up to 1600), words of 1 to 12
#               letters, a tab now and then
#   short       lines of 0 to 70 characters: nothing to wrap
#   noblanks    lines of 100 to 5000 letters: hard cuts only
#   real        this machine's licence, copyright and README files as they are (mostly short
#               lines), repeated to the size
#   joined      the same text with each paragraph joined into one line (cut at 3000 characters)
#   lithuanian  prose's lines in characters, a third of the letters ą č ę ė į š ų ū ž (two bytes)
#   cjk         prose's lines in characters of U+4E00 to U+9FFF (three bytes), a space after every
#               20 to 60
# The artificial ones are the same on every machine; the real ones are this machine's. The split
# part writes a corpus's parts under build/bench/ too (BYTES more at a time). The file sinks are
# a file in ZEMBAL_TMPFS (/dev/shm) and one in ZEMBAL_DISK (build/bench, on the build tree's file
# system): BYTES or twice that each. Everything but the corpora is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C  # cat and fold on bytes; awk's numbers with a decimal point
unset ZEMBAL_THREADS ZEMBAL_COUNT

all_parts=(throughput split startup modes)

# The usage on standard error, then exit with status $1 (2 unless given).
usage() {
    echo "usage: bench/throughput.sh [--only PART[,PART...]] [BYTES [RUNS]]" >&2
    echo "PART: ${all_parts[*]}" >&2
    exit "${1:-2}"
}

asked=()
while [ $# -gt 0 ]; do
    case "$1" in
        --only)
            [ $# -ge 2 ] || usage
            IFS=, read -ra names <<<"$2"
            for name in "${names[@]}"; do
                [[ " ${all_parts[*]} " == *" $name "* ]] || usage
            done
            asked+=("${names[@]}")
            shift 2
            ;;
        --only=*)
            set -- --only "${1#--only=}" "${@:2}"
            ;;
        -h | --help) usage 0 ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ $# -le 2 ] || usage
bytes=${1:-${BYTES:-1073741824}}
runs=${2:-${RUNS:-5}}
[[ $bytes =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] || usage
parts=()
for part in "${all_parts[@]}"; do
    if [ ${#asked[@]} -eq 0 ] || [[ " ${asked[*]} " == *" $part "* ]]; then
        parts+=("$part")
    fi
done
# True when the part $1 is to run.
runs_part() { [[ " ${parts[*]} " == *" $1 "* ]]; }

work=build/bench
mkdir -p "$work"
tmpfs=${ZEMBAL_TMPFS:-/dev/shm}
disk=${ZEMBAL_DISK:-$work}
starts=2000  # the start-up part's runs of each program
limit=600    # seconds that one measurement may take before its programs are killed

[ -x build/release/zembal ] || { echo "error: build the release preset first" >&2; exit 1; }
for directory in "$tmpfs" "$disk"; do
    if [ ! -d "$directory" ] || [ ! -w "$directory" ]; then
        echo "error: $directory is no directory to write in" >&2
        exit 1
    fi
done

scratch=$(mktemp -d "$work/run.XXXXXX")
tmpfs_out=$(mktemp "$tmpfs/zembal-bench.XXXXXX")
disk_out=$(mktemp "$disk/zembal-bench.XXXXXX")
trap 'rm -rf "$scratch"; rm -f "$tmpfs_out" "$disk_out"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"${CXX:-c++}" -O2 -std=c++17 -o "$work/make_corpus" bench/make_corpus.cpp
# Linked statically where the C library allows it: a small process to fork, whose own pages are
# the floor of the peak memory it reports for a child.
"${CXX:-c++}" -O2 -std=c++17 -static -o "$work/timed_runs" bench/timed_runs.cpp 2>/dev/null ||
    "${CXX:-c++}" -O2 -std=c++17 -o "$work/timed_runs" bench/timed_runs.cpp

started=$SECONDS

# Prints a line of progress on standard error.
note() { echo "throughput.sh: $*" >&2; }

# The threads that zembal runs on by default, counted as the program counts them (processorsIn in
# src/platform.cpp, DEFAULT_MOST_THREADS in src/chunked.hpp): the processors of its affinity
# mask, no more than its cgroups' quotas of processor time allow (rounded up), at most 16.
default_threads() {
    local count quota period line controllers path group
    count=$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)
    while IFS= read -r line; do
        controllers=${line#*:}
        path=${controllers#*:}
        controllers=${controllers%%:*}
        [ "$path" = / ] && path=
        while :; do
            quota='' period=''
            if [ "${line%%:*}" = 0 ] && [ -z "$controllers" ]; then
                group=/sys/fs/cgroup$path
                [ -r "$group/cpu.max" ] && read -r quota period <"$group/cpu.max"
            elif [[ ",$controllers," == *,cpu,* ]]; then
                group=/sys/fs/cgroup/$controllers$path
                [ -r "$group/cpu.cfs_quota_us" ] && read -r quota <"$group/cpu.cfs_quota_us"
                [ -r "$group/cpu.cfs_period_us" ] && read -r period <"$group/cpu.cfs_period_us"
            fi
            if [[ $quota =~ ^[0-9]+$ && $period =~ ^[1-9][0-9]*$ ]]; then
                quota=$(((quota + period - 1) / period))
                [ "$quota" -ge 1 ] || quota=1
                [ "$quota" -ge "$count" ] || count=$quota
            fi
            [ -n "$path" ] || break
            path=${path%/*}
        done
    done </proc/self/cgroup
    [ "$count" -le 16 ] || count=16
    echo "$count"
}
default=$(default_threads)

# One line that names the machine and the run.
machine_line() {
    local model cores memory compiler
    model=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)
    cores=$(grep -c '^processor' /proc/cpuinfo)
    memory=$(awk '/^MemTotal/ { printf "%.1f", $2 / 1048576 }' /proc/meminfo)
    compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/release/CMakeCache.txt 2>/dev/null)
    compiler=$("${compiler:-c++}" --version 2>/dev/null | head -n 1)
    printf 'Measured on %s on %s (%s processors, %s threads by default), %s GiB of memory,' \
        "$(date +%Y-%m-%d)" "${model:-an unnamed processor}" "$cores" "$default" "$memory"
    # shellcheck disable=SC2016 # the backquotes are Markdown's
    printf ' Linux %s, %s; load average %s at the start. `bench/throughput.sh %s%s %s`:' \
        "$(uname -r)" "$compiler" "$(cut -d ' ' -f 1-3 /proc/loadavg)" \
        "$([ ${#asked[@]} -eq 0 ] || { IFS=,; echo "--only ${parts[*]} "; })" "$bytes" "$runs"
    printf ' corpora of %s bytes in the page cache, medians of %s rounds; tmpfs: %s (%s), disk: %s (%s).' \
        "$bytes" "$runs" "$tmpfs" "$(stat -f -c %T "$tmpfs")" "$disk" "$(stat -f -c %T "$disk")"
    # CHUNKED_THRESHOLD in src/chunked.hpp: a file of no more is read on one thread.
    if [ "$bytes" -le 16777216 ]; then
        printf ' (At this size every run is on one thread: a file of 16 MiB or less is read on one.)'
    fi
    echo
}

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

# $1 bytes of standard input repeated as often as it takes.
repeated_to() {
    local text=$scratch/text
    cat >"$text"
    [ -s "$text" ] || { echo "error: no text for the corpus" >&2; exit 1; }
    while cat "$text"; do :; done | head -c "$1"  # until head has enough
    rm -f "$text"
}

# The path of the corpus of kind $1, made first where it is not there yet.
corpus_of() {
    local kind=$1 corpus=$work/$1-$bytes.txt
    if [ ! -f "$corpus" ]; then
        note "making the corpus $kind"
        case "$kind" in
            real) real_text | repeated_to "$bytes" ;;
            joined) real_text | joined_text | repeated_to "$bytes" ;;
            *) "$work/make_corpus" "$kind" "$bytes" ;;
        esac >"$scratch/corpus"
        mv "$scratch/corpus" "$corpus"
    fi
    echo "$corpus"
}

# The words of the corpus of kind $1 in the tables' first column.
described() {
    case "$1" in
        prose) echo "prose (15% empty lines, about 400 characters, words of 1 to 12 letters)" ;;
        short) echo "short lines (0 to 70 characters: nothing to wrap)" ;;
        noblanks) echo "no blanks (100 to 5000 letters: hard cuts only)" ;;
        real) echo "this machine's licence, copyright and README files" ;;
        joined) echo "the same with each paragraph one line" ;;
        lithuanian) echo "Lithuanian-like (prose, a third of the letters two-byte: ą č ę ė į š ų ū ž)" ;;
        cjk) echo "CJK-like (three-byte characters of U+4E00 to U+9FFF, a space every 20 to 60)" ;;
    esac
}

# One run of the program $3 on the corpus $2 into the sink $1 (null, pipe, tmpfs or disk), under
# timed_runs: its line, wall seconds, user and system seconds, peak KiB. The leading NAME=VALUE
# words of $3 are the program's environment; the program's words hold no blanks of their own.
timed() {
    local sink=$1 corpus=$2 words assigns=()
    read -ra words <<<"$3"
    while [[ ${words[0]} == *=* ]]; do
        assigns+=("${words[0]}")
        words=("${words[@]:1}")
    done
    local run=(env "${assigns[@]}" "$work/timed_runs" together -t "$limit")
    case "$sink" in
        null) "${run[@]}" /dev/null "$corpus" -- "${words[@]}" ;;
        pipe) "${run[@]}" /dev/null "$corpus" -- sh -c "${words[*]} | cat" sh ;;
        tmpfs) "${run[@]}" "$tmpfs_out" "$corpus" -- "${words[@]}" ;;
        disk) "${run[@]}" "$disk_out" "$corpus" -- "${words[@]}" ;;
    esac
}

# The median of column $2 (1: wall seconds, 2: user, 3: system, 4: peak KiB; "cpu": user and
# system) of the lines of timed_runs in the file $1.
median() {
    awk -v c="$2" '{ print c == "cpu" ? $2 + $3 : $c }' "$1" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The largest figure of column $2 of the lines in the file $1.
largest() {
    awk -v c="$2" 'NR == 1 || $c > m { m = $c } END { print m }' "$1"
}

# $1 / $2 with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# KiB $1 in MiB with one decimal.
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# The programs of the throughput part: labels, and the words that run them (timed's $3).
labels=("cat" "fold -s -w 80")
programs=("cat" "fold -s -w 80")
for threads in 1 2 4 8 0; do
    labels+=("$([ "$threads" = 0 ] && echo "default ($default)" || echo "$threads")")
    programs+=("ZEMBAL_THREADS=$threads build/release/zembal")
done
if [ -x build/release-32/zembal ]; then
    labels+=("32-bit, default")
    programs+=("ZEMBAL_THREADS=0 build/release-32/zembal")
fi
throughput_kinds=(prose short noblanks real joined)
sinks=(null pipe tmpfs disk)

# The throughput part: every program into every sink on every corpus, $runs rounds.
measure_throughput() {
    local kind corpus sink round index
    for kind in "${throughput_kinds[@]}"; do
        corpus=$(corpus_of "$kind")
        for sink in "${sinks[@]}"; do
            note "throughput: $kind into $sink"
            for round in $(seq 0 "$runs"); do
                for index in "${!programs[@]}"; do
                    line=$(timed "$sink" "$corpus" "${programs[$index]}")
                    [ "$round" = 0 ] || echo "$line" >>"$scratch/throughput.$kind.$sink.$index"
                done
            done
        done
    done
    rm -f "$tmpfs_out" "$disk_out"
}

# The throughput part's tables.
print_throughput() {
    local kind sink index row cat_seconds
    local file=$scratch/throughput
    local zembal_1=2 zembal_4=4 zembal_default=6
    echo
    echo "zembal's time as a ratio to cat's on the same corpus and sink, on 1 thread, on 4 and on the default threads ($default):"
    echo
    echo "| corpus | /dev/null: 1 | 4 | default | pipe: 1 | default | tmpfs: 1 | 4 | default | disk: 1 | 4 | default | peak MiB, default |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
    for kind in "${throughput_kinds[@]}"; do
        row="| $(described "$kind")"
        for sink in "${sinks[@]}"; do
            cat_seconds=$(median "$file.$kind.$sink.0" 1)
            for index in $zembal_1 $zembal_4 $zembal_default; do
                [ "$sink" != pipe ] || [ "$index" != $zembal_4 ] || continue
                row+=" | $(ratio "$(median "$file.$kind.$sink.$index" 1)" "$cat_seconds")"
            done
        done
        echo "$row | $(mib "$(largest "$file.$kind.null.$zembal_default" 4)") |"
    done

    echo
    echo "Every program's time as a ratio to cat's, and cat's seconds:"
    echo
    row="| corpus | sink | cat, s"
    for index in "${!labels[@]}"; do
        [ "$index" = 0 ] || row+=" | ${labels[$index]}"
    done
    echo "$row |"
    echo "|---|---$(printf '|---%.0s' "${labels[@]}")|"
    for kind in "${throughput_kinds[@]}"; do
        for sink in "${sinks[@]}"; do
            cat_seconds=$(median "$file.$kind.$sink.0" 1)
            row="| $kind | $sink | $(awk -v s="$cat_seconds" 'BEGIN { printf "%.4f", s }')"
            for index in "${!labels[@]}"; do
                [ "$index" = 0 ] || row+=" | $(ratio "$(median "$file.$kind.$sink.$index" 1)" "$cat_seconds")"
            done
            echo "$row |"
        done
    done

    echo
    echo "Peak resident memory in MiB, the largest of the rounds to /dev/null:"
    echo
    row="| corpus"
    for index in "${!labels[@]}"; do
        row+=" | ${labels[$index]}"
    done
    echo "$row |"
    echo "|---$(printf '|---%.0s' "${labels[@]}")|"
    for kind in "${throughput_kinds[@]}"; do
        row="| $kind"
        for index in "${!labels[@]}"; do
            row+=" | $(mib "$(largest "$file.$kind.null.$index" 4)")"
        done
        echo "$row |"
    done
}

# The split part's widths: 2, 3, 4, 8 and the default, each once.
split_widths=()
for width in 2 3 4 8 "$default"; do
    [[ " ${split_widths[*]} " == *" $width "* ]] || split_widths+=("$width")
done
split_kinds=(prose short noblanks)

# The split part: at each width, one zembal on that many threads against that many one-thread
# zembals on the corpus's parts, started together, $runs rounds.
measure_split() {
    local kind corpus width round
    for kind in "${split_kinds[@]}"; do
        corpus=$(corpus_of "$kind")
        for width in "${split_widths[@]}"; do
            note "split: $kind at $width"
            split -d -n "l/$width" "$corpus" "$scratch/part."
            # Written back before the runs, which are then not slowed by it.
            timeout "$limit" sync "$scratch"/part.*
            for round in $(seq 0 "$runs"); do
                line=$(ZEMBAL_THREADS=$width "$work/timed_runs" together -t "$limit" /dev/null \
                    "$corpus" -- build/release/zembal)
                [ "$round" = 0 ] || echo "$line" >>"$scratch/split.$kind.$width.threads"
                line=$(ZEMBAL_THREADS=1 "$work/timed_runs" together -t "$limit" /dev/null \
                    "$scratch"/part.* -- build/release/zembal)
                [ "$round" = 0 ] || echo "$line" >>"$scratch/split.$kind.$width.processes"
            done
            rm -f "$scratch"/part.*
        done
    done
}

# The split part's table.
print_split() {
    local kind width threads processes label
    echo
    echo "One zembal on N threads against N one-thread zembals started together on the corpus split at newlines into N parts (split -n l/N), to /dev/null: wall and processor (user and system) seconds:"
    echo
    echo "| corpus | N | threads: wall s | processes: wall s | wall, threads / processes | threads: processor s | processes: processor s | processor, threads / processes |"
    echo "|---|---|---|---|---|---|---|---|"
    for kind in "${split_kinds[@]}"; do
        for width in "${split_widths[@]}"; do
            threads=$scratch/split.$kind.$width.threads
            processes=$scratch/split.$kind.$width.processes
            label=$width
            [ "$width" != "$default" ] || label="$width (default)"
            awk -v k="$kind" -v n="$label" \
                -v tw="$(median "$threads" 1)" -v pw="$(median "$processes" 1)" \
                -v tc="$(median "$threads" cpu)" -v pc="$(median "$processes" cpu)" \
                'BEGIN { printf "| %s | %s | %.4f | %.4f | %.2f | %.4f | %.4f | %.2f |\n",
                         k, n, tw, pw, (pw > 0 ? tw / pw : 0), tc, pc, (pc > 0 ? tc / pc : 0) }'
        done
    done
}

# The start-up part: zembal and cat in turn, on a named file of 100 bytes and on a line on a pipe;
# each build's medians in µs, "file zembal, file cat, line zembal, line cat", in a file.
measure_startup() {
    local build tiny=$scratch/tiny.txt
    # A line of 99 bytes, which zembal cuts once.
    { "$work/make_corpus" noblanks 99; echo; } >"$tiny"
    for build in release release-32; do
        [ -x "build/$build/zembal" ] || continue
        note "startup: build/$build"
        {
            "$work/timed_runs" alternate -t "$limit" "$starts" "build/$build/zembal" "$tiny" -- cat "$tiny"
            "$work/timed_runs" alternate -t "$limit" -l hi "$starts" "build/$build/zembal" -- cat
        } >"$scratch/startup.$build"
    done
}

# The start-up part's table.
print_startup() {
    local build label file_zembal file_cat line_zembal line_cat
    echo
    echo "Start-up: the median of $starts runs of each, zembal and cat in turn, timed from the spawn to the wait (no shell):"
    echo
    echo "| build | input | zembal, µs | cat, µs | zembal / cat |"
    echo "|---|---|---|---|---|"
    for build in release release-32; do
        [ -f "$scratch/startup.$build" ] || continue
        label=$([ "$build" = release ] && echo 64-bit || echo 32-bit)
        { read -r file_zembal file_cat; read -r line_zembal line_cat; } <"$scratch/startup.$build"
        echo "| $label | a file of 100 bytes, named (\`zembal tiny.txt\`) | $file_zembal | $file_cat | $(ratio "$file_zembal" "$file_cat") |"
        echo "| $label | a line on a pipe (\`echo hi \| zembal\`) | $line_zembal | $line_cat | $(ratio "$line_zembal" "$line_cat") |"
    done
}

modes=(bytes characters columns)
mode_kinds=(prose lithuanian cjk)

# The modes part: each counting mode on one thread and the default threads, $runs rounds.
measure_modes() {
    local kind corpus round threads mode
    for kind in "${mode_kinds[@]}"; do
        corpus=$(corpus_of "$kind")
        note "modes: $kind"
        for round in $(seq 0 "$runs"); do
            for threads in 1 0; do
                for mode in "${modes[@]}"; do
                    line=$(timed null "$corpus" "ZEMBAL_COUNT=$mode ZEMBAL_THREADS=$threads build/release/zembal")
                    [ "$round" = 0 ] || echo "$line" >>"$scratch/modes.$kind.$threads.$mode"
                done
            done
        done
    done
}

# The modes part's table.
print_modes() {
    local kind threads file
    echo
    echo "The counting modes (ZEMBAL_COUNT) to /dev/null: the time of bytes, the others' as ratios to it, and the peak memory of each (the largest of the rounds):"
    echo
    echo "| corpus | threads | bytes, s | characters / bytes | columns / bytes | peak MiB: bytes | characters | columns |"
    echo "|---|---|---|---|---|---|---|---|"
    for kind in "${mode_kinds[@]}"; do
        for threads in 1 0; do
            file=$scratch/modes.$kind.$threads
            awk -v k="$(described "$kind")" -v t="$([ "$threads" = 1 ] && echo 1 || echo "default ($default)")" \
                -v b="$(median "$file.bytes" 1)" -v c="$(median "$file.characters" 1)" \
                -v o="$(median "$file.columns" 1)" -v mb="$(largest "$file.bytes" 4)" \
                -v mc="$(largest "$file.characters" 4)" -v mo="$(largest "$file.columns" 4)" \
                'BEGIN { printf "| %s | %s | %.4f | %.2f | %.2f | %.1f | %.1f | %.1f |\n",
                         k, t, b, (b > 0 ? c / b : 0), (b > 0 ? o / b : 0),
                         mb / 1024, mc / 1024, mo / 1024 }'
        done
    done
}

header=$(machine_line)
for part in "${parts[@]}"; do
    "measure_$part"
done
echo "$header"
for part in "${parts[@]}"; do
    "print_$part"
done
note "took $((SECONDS - started)) s"
