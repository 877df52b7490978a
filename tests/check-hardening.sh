#!/usr/bin/env bash
# Checks that release binaries carry the hardening a distribution gives its programs: a
# position-independent executable, full RELRO with immediate binding, fortified C library calls
# and the stack protector. Any one missing fails the check.
#
#   tests/check-hardening.sh [PROGRAM ...]     (build/release/zembal and build/release-32/zembal)
#
# Needs readelf and nm (Debian: binutils).
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -gt 0 ] || set -- build/release/zembal build/release-32/zembal
failed=0
for program in "$@"; do
    [ -f "$program" ] || { echo "error: $program does not exist; build it first" >&2; exit 1; }
    missing=()
    header=$(readelf -hW "$program")
    segments=$(readelf -lW "$program")
    dynamic=$(readelf -dW "$program")
    symbols=$(nm -D "$program")
    fortified=$(grep -oE ' U __[a-z]+_chk(@|$)' <<<"$symbols" | sed 's/ U //; s/@//' | sort -u | tr '\n' ' ')
    grep -q 'Type: *DYN' <<<"$header" || missing+=("PIE (the file is no position-independent executable)")
    grep -qE 'FLAGS_1.*PIE' <<<"$dynamic" || missing+=("PIE (no PIE flag)")
    grep -q 'GNU_RELRO' <<<"$segments" || missing+=("RELRO (no GNU_RELRO segment)")
    grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || missing+=("immediate binding (no BIND_NOW)")
    [ -n "$fortified" ] || missing+=("fortified calls (no __*_chk)")
    grep -q ' U __stack_chk_fail' <<<"$symbols" || missing+=("stack protector (no __stack_chk_fail)")
    if [ ${#missing[@]} -eq 0 ]; then
        echo "$program: PIE, full RELRO with BIND_NOW, fortified calls (${fortified% }), stack protector"
    else
        failed=1
        for what in "${missing[@]}"; do
            echo "error: $program lacks $what" >&2
        done
    fi
done
exit $failed
