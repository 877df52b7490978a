#!/usr/bin/env bash
# Checks zembal as a user installs it: a staged install and one into its own prefix, the
# installed program run on the sample, the user's documents beside each other, the manual page
# rendered without a warning.
#
# Needs (Debian) groff-base and man-db.
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/check-common.sh

echo "== Staged install"
DESTDIR="$work/stage" cmake --install build/release --prefix /usr/local >/dev/null
for file in bin/zembal share/man/man1/zembal.1.gz share/doc/zembal/copyright \
    share/doc/zembal/changelog.gz; do
    [ -f "$work/stage/usr/local/$file" ] || fail "the staged install lacks $file"
done
# The user's documents, the README and every doc/*.md, side by side and as they stand; the
# developers' documents stay with the sources.
for document in README.md doc/*.md; do
    installed=$work/stage/usr/local/share/doc/zembal/$(basename "$document")
    cmp -s "$document" "$installed" || fail "the staged install lacks $document as $installed"
done
for document in BUILDING.md CONTRIBUTING.md; do
    [ ! -e "$work/stage/usr/local/share/doc/zembal/$document" ] || fail "$document is installed"
done
echo "the staged install holds the README and $(ls doc/*.md | wc -l) documents of doc/ beside it"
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
