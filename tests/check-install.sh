#!/usr/bin/env bash
# Checks zembal as a user installs it: a staged install and one into its own prefix, the
# installed program run on the sample, the manual page rendered without a warning, and the
# Debian package built, installed, run and removed (the last part only as root).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$jobs"
expected=$(build/release/zembal examples/sample.txt)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== Staged install"
DESTDIR="$work/stage" cmake --install build/release --prefix /usr/local
for file in bin/zembal share/man/man1/zembal.1 share/doc/zembal/README.md; do
    [ -f "$work/stage/usr/local/$file" ] || { echo "error: the staged install lacks $file" >&2; exit 1; }
done
[ "$("$work/stage/usr/local/bin/zembal" examples/sample.txt)" = "$expected" ]
echo "the staged program reflows the sample as the build does"

echo "== Install into a prefix"
cmake --install build/release --prefix "$work/prefix"
[ "$("$work/prefix/bin/zembal" <examples/sample.txt)" = "$expected" ]
echo "the program under $work/prefix reflows the sample"

echo "== Manual page"
warnings=$(groff -ww -man -z man/zembal.1 2>&1)
[ -z "$warnings" ] || { echo "error: the manual page gives warnings:" >&2; echo "$warnings" >&2; exit 1; }
man -l "$work/stage/usr/local/share/man/man1/zembal.1" >/dev/null 2>&1 || true
echo "the manual page renders without a warning"

echo "== Debian package"
(cd build/release && rm -f zembal_*.deb && cpack -G DEB >/dev/null)
package=$(ls build/release/zembal_*.deb)
dpkg-deb --field "$package" Package Version Depends
if [ "$(id -u)" != 0 ]; then
    echo "not root: the package is built but not installed"
    exit 0
fi
dpkg -i "$package" >/dev/null
installed=$(command -v zembal)
zembal -v </dev/null
[ "$(zembal examples/sample.txt)" = "$expected" ]
dpkg -r zembal >/dev/null
if [ -e "$installed" ] || dpkg -s zembal >/dev/null 2>&1; then
    echo "error: $installed is still there after the package was removed" >&2
    exit 1
fi
echo "the package installed $installed, ran, and was removed cleanly"
