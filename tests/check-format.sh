#!/usr/bin/env bash
# Checks that every C++ source is formatted with the checked-in clang-format style; lists the
# files that are not. Needs clang-format (Debian: clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."

files=$(git ls-files '*.cpp' '*.hpp' '*.inc' 2>/dev/null || find src tests bench fuzz -name '*.[ch]pp' -o -name '*.inc')
unformatted=()
for file in $files; do
    clang-format --style=file --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "error: not formatted with .clang-format (clang-format -i FILE):" "${unformatted[@]}" >&2
    exit 1
fi
echo "$(wc -w <<<"$files") sources formatted with the checked-in clang-format style"
