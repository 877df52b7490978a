#!/usr/bin/env bash
# Checks zembal as a user installs it: a staged install and one into its own prefix, the
# installed program run on the sample, the manual page rendered without a warning.
#
# Needs (Debian) groff-base and man-db.
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/check-common.sh

echo "== Staged install"
DESTDIR="$work/stage" cmake --install build/release --prefix /usr/local >/dev/null
for file in bin/zembal share/man/man1/zembal.1.gz share/doc/zembal/README.md \
    share/doc/zembal/copyright share/doc/zembal/changelog.gz; do
    [ -f "$work/stage/usr/local/$file" ] || fail "the staged install lacks $file"
done
[ "$("$work/stage/usr/local/bin/zembal" examples/sample.txt)" = "$expected" ]
echo "the staged program reflows the sample as the build does"

echo "== Install into a prefix"
cmake --install build/release --prefix "$work/prefix" >/dev/null
[ "$("$work/prefix/bin/zembal" <examples/sample.txt)" = "$expected" ]
echo "the program under the prefix reflows the sample"

echo "== Manual page"
warnings=$(groff -ww -man -z man/zembal.1 2>&1)
[ -z "$warnings" ] || fail "the manual page gives warnings: $warnings"
man -l "$work/stage/usr/local/share/man/man1/zembal.1.gz" >/dev/null 2>&1 || fail "man cannot show the installed page"
echo "the manual page renders without a warning"
