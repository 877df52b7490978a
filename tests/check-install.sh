#!/usr/bin/env bash
# Checks zembal as a user and a packager take it: a staged install and one into its own prefix,
# the installed program run on the sample, the manual page rendered without a warning; the
# Debian package's fields and contents, lintian on it, two builds of it byte for byte the same,
# and the package unpacked into a scratch root and run there; the source archive free of
# anything built.
#
# The machine's own package database is never touched, unless ZEMBAL_SYSTEM_INSTALL=1 asks
# (CI does, as root): then the package is also installed system-wide, run and removed, which
# would replace a zembal package already installed.
#
# Needs (Debian) dpkg-dev, groff-base, man-db and, for the package's check, lintian.
set -euo pipefail
cd "$(dirname "$0")/.."

# Jobs as CMake and CTest take them from the environment, else one a processor.
processors=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$processors}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$processors}
cmake --preset release >/dev/null
cmake --build --preset release
expected=$(build/release/zembal examples/sample.txt)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "error: $*" >&2
    exit 1
}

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

echo "== Debian package"
make_package() {
    (cd build/release && rm -f zembal_*.deb && cpack -G DEB >/dev/null)
    ls build/release/zembal_*.deb
}
package=$(make_package)
cp "$package" "$work/first.deb"
dpkg-deb --field "$package" Package Version Architecture Depends Maintainer
contents=$(dpkg-deb --contents "$package")
for file in ./usr/bin/zembal ./usr/share/man/man1/zembal.1.gz ./usr/share/doc/zembal/copyright \
    ./usr/share/doc/zembal/changelog.gz; do
    grep -q " $file\$" <<<"$contents" || fail "the package lacks $file"
done
dpkg-deb --extract "$package" "$work/root"
if readelf -SW "$work/root/usr/bin/zembal" | grep -q '\.symtab'; then
    fail "the packaged program is not stripped"
fi
[ "$("$work/root/usr/bin/zembal" examples/sample.txt)" = "$expected" ]
echo "the package holds the stripped program, the gzipped manual page, copyright and changelog;"
echo "unpacked into a scratch root, the program reflows the sample"

if command -v lintian >/dev/null; then
    tags=$(lintian --pedantic "$package" 2>&1 |
        grep -v 'running with root privileges' || true)
    if grep -qE '^[EW]:' <<<"$tags"; then
        fail "lintian reports: $tags"
    fi
    echo "lintian: no error, no warning${tags:+ (and: $tags)}"
else
    echo "lintian is not installed: the package was not checked with it (Debian: lintian)"
fi

sleep 1  # a second build a second later: a time stamp that leaked in would differ
touch man/zembal.1 packaging/changelog.in
cmake --build --preset release >/dev/null
cmp "$work/first.deb" "$(make_package)" || fail "two builds of the package differ"
echo "two builds of the package are byte for byte the same"

echo "== Source archive"
(cd build/release && rm -f zembal-*.tar.gz && cpack --config CPackSourceConfig.cmake >/dev/null)
listing=$(tar -tzf build/release/zembal-*.tar.gz)
if grep -qE '/(build|\.git)/' <<<"$listing"; then
    fail "the source archive holds what is built or git's own files"
fi
grep -q '/src/main.cpp$' <<<"$listing" || fail "the source archive lacks the sources"
echo "the source archive holds $(wc -l <<<"$listing") entries, the sources and nothing built"

if [ "${ZEMBAL_SYSTEM_INSTALL:-0}" != 1 ]; then
    echo "the system's package database is left alone (ZEMBAL_SYSTEM_INSTALL=1 installs the package)"
    exit 0
fi
[ "$(id -u)" = 0 ] || fail "ZEMBAL_SYSTEM_INSTALL=1 needs root"
echo "== System-wide install"
dpkg -i "$package" >/dev/null
installed=$(command -v zembal)
zembal -v </dev/null
[ "$(zembal examples/sample.txt)" = "$expected" ]
dpkg -r zembal >/dev/null
if [ -e "$installed" ] || dpkg -s zembal >/dev/null 2>&1; then
    fail "$installed is still there after the package was removed"
fi
echo "the package installed $installed, ran, and was removed cleanly"
