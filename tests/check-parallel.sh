#!/usr/bin/env bash
# Checks that GNU parallel runs zembal on newline-split blocks of one file with the bytes of a
# single run: every kind of corpus, of MIB MiB each (32 by default), in blocks of 1 MiB on 4 jobs,
# with a last line without a newline too.
#
#   tests/check-parallel.sh [MIB]
#
# Needs GNU parallel (Debian: parallel) and the release build.
set -euo pipefail
cd "$(dirname "$0")/.."

mib=${1:-32}
command -v parallel >/dev/null || { echo "error: GNU parallel is needed (Debian: parallel)" >&2; exit 1; }
[ -x build/release/zembal ] || { echo "error: build the release preset first" >&2; exit 1; }
zembal=$PWD/build/release/zembal

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${CXX:-c++}" -O2 -std=c++17 -o "$work/make_corpus" bench/make_corpus.cpp

for kind in prose short noblanks; do
    "$work/make_corpus" "$kind" $((mib << 20)) >"$work/$kind.txt"
    printf 'and a last line without a newline' >>"$work/$kind.txt"
    for lengths in "72 80" "5 10"; do
        # shellcheck disable=SC2086  # the two lengths are two words
        "$zembal" $lengths "$work/$kind.txt" >"$work/single"
        parallel --will-cite --pipepart -a "$work/$kind.txt" --block 1M -j 4 -k \
            "$zembal" $lengths >"$work/parallel"
        cmp "$work/single" "$work/parallel" ||
            { echo "error: parallel blocks of $kind with $lengths differ from one run" >&2; exit 1; }
    done
done
echo "GNU parallel in blocks of 1 MiB on 4 jobs gave the bytes of one run on 3 corpora of $mib MiB, at 72 80 and 5 10"
