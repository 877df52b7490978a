#!/usr/bin/env bash
# Checks zembal as a user and a packager take it: a staged install and one into its own prefix,
# the installed program run on the sample, the manual page rendered without a warning; the
# Debian package's fields and contents, lintian on it, two builds of it byte for byte the same,
# and the package unpacked into a scratch root and run there; the RPM's contents, rpmlint on it
# and two builds of it alike; the source archive exactly the commit's files, from anywhere; the
# Debian source package built with its tests and checked with lintian, and, as root with
# ZEMBAL_SYSTEM_INSTALL=1, its autopkgtest run.
#
# The machine's own package database is never touched, unless ZEMBAL_SYSTEM_INSTALL=1 asks
# (CI does, as root): then the package is also installed system-wide, run and removed, which
# would replace a zembal package already installed.
#
# Needs (Debian) dpkg-dev, groff-base, man-db, git and, for the packages' checks, lintian,
# debhelper, libgtest-dev, autopkgtest, rpm, rpmlint and cpio.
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
touch man/zembal.1 debian/changelog
cmake --build --preset release >/dev/null
cmp "$work/first.deb" "$(make_package)" || fail "two builds of the package differ"
echo "two builds of the package are byte for byte the same"

echo "== RPM"
if command -v rpmbuild >/dev/null; then
    make_rpm() {
        # (cpack names on standard error the rpmbuild input it made: kept for a failure.)
        (cd build/release && rm -f zembal-*.rpm && cpack -G RPM >"$work/cpack-rpm.log" 2>&1) ||
            { cat "$work/cpack-rpm.log" >&2; fail "cpack could not make the RPM"; }
        ls build/release/zembal-1.0.0-1.*.rpm
    }
    rpm_package=$(make_rpm)
    cp "$rpm_package" "$work/first.rpm"
    files=$(rpm -qlp "$rpm_package")
    for file in /usr/bin/zembal /usr/share/man/man1/zembal.1.gz /usr/share/doc/zembal/README.md \
        /usr/share/doc/zembal/copyright /usr/share/doc/zembal/changelog.gz \
        /usr/share/licenses/zembal/LICENSE; do
        grep -qx "$file" <<<"$files" || fail "the RPM lacks $file"
    done
    [ "$(rpm -qp --qf '%{LICENSE}' "$rpm_package")" = MIT ] || fail "the RPM's License is not MIT"
    if grep -q "$PWD" <(rpm -qp --qf '%{SOURCERPM} %{BUILDHOST}\n' "$rpm_package"; strings "$rpm_package"); then
        fail "the RPM holds a path of this build"
    fi
    mkdir "$work/rpm-root"
    (cd "$work/rpm-root" && rpm2cpio "$OLDPWD/$rpm_package" | cpio -idm --quiet)
    if readelf -SW "$work/rpm-root/usr/bin/zembal" | grep -q '\.symtab'; then
        fail "the RPM's program is not stripped"
    fi
    [ "$("$work/rpm-root/usr/bin/zembal" examples/sample.txt)" = "$expected" ]
    echo "$(basename "$rpm_package"): the stripped program, the manual page, README, copyright, changelog"
    echo "and the licence in /usr/share/licenses/zembal; no build path; unpacked, it reflows the sample"
    if command -v rpmlint >/dev/null; then
        # Debian's rpmlint 2.4 warns of no-manual-page-for-binary for every package (it records a
        # manual page's section instead of its name) and knows no licence names (Fedora's
        # configuration lists them); there is no URL to name.
        report=$(rpmlint -c tests/rpmlint.toml "$rpm_package" 2>&1 || true)
        grep -q ' 0 errors' <<<"$report" || fail "rpmlint reports: $report"
        echo "rpmlint: 0 errors ($(grep -oE '[0-9]+ warnings' <<<"$report"): $(grep -oE 'W: [a-z-]+' <<<"$report" | cut -c4- | tr '\n' ' '))"
    fi
    sleep 1
    touch man/zembal.1
    cmake --build --preset release >/dev/null
    cmp "$work/first.rpm" "$(make_rpm)" || fail "two builds of the RPM differ"
    echo "two builds of the RPM are byte for byte the same"
else
    echo "rpmbuild is not installed: no RPM made (Debian: rpm)"
fi

echo "== Source archive"
# Makes the source archive of the checkout in $1 (configured into $1/build/release) and lists
# its files, without the top directory.
source_archive_files() {
    (cd "$1" && cmake --preset release >/dev/null &&
        cd build/release && rm -f zembal-*.tar.gz && cpack --config CPackSourceConfig.cmake >/dev/null)
    tar -tzf "$1"/build/release/zembal-*.tar.gz | grep -v '/$' | sed 's#^[^/]*/##' | sort
}
[ "$(source_archive_files .)" = "$(git ls-tree -r --name-only HEAD | sort)" ] ||
    fail "the source archive does not hold exactly the files of the commit"
# A clone under a parent directory named build, with untracked files beside the tracked ones.
git clone -q . "$work/build/zembal"
mkdir -p "$work/build/zembal/out"
touch "$work/build/zembal/my-notes.txt" "$work/build/zembal/out/a.o"
[ "$(source_archive_files "$work/build/zembal")" = "$(git ls-tree -r --name-only HEAD | sort)" ] ||
    fail "in a clone under a directory named build, with untracked files, the source archive differs"
archive=$(ls build/release/zembal-*.tar.gz)
echo "the source archive holds the $(tar -tzf "$archive" | grep -vc '/$') files of the commit, also"
echo "from a clone under a directory named build, and no untracked file"
# Sources outside git: their time stamp is the latest changelog entry's, never later than now.
mkdir "$work/plain"
tar -xzf "$archive" -C "$work/plain"
plain=$(ls -d "$work"/plain/zembal-*)
(cd "$plain" && env -u SOURCE_DATE_EPOCH cmake --preset release >/dev/null)
stamp=$(sed -n 's/^ *set(ENV{SOURCE_DATE_EPOCH} "\([0-9]*\)")$/\1/p' "$plain/build/release/CPackProjectConfig.cmake")
released=$(date -d "$(sed -n 's/^ -- .*>  //p' debian/changelog | head -n 1)" +%s)
[ "$stamp" = "$released" ] || fail "outside git the time stamp is $stamp, not the changelog's $released"
[ "$stamp" -le "$(date +%s)" ] || fail "outside git the time stamp $stamp lies in the future"
[ "$(source_archive_files "$plain")" = "$(git ls-tree -r --name-only HEAD | sort)" ] ||
    fail "outside git, the source archive does not hold exactly the unpacked sources"
echo "outside git, the packages' time stamp is the latest changelog entry's ($(date -u -d "@$stamp" +%F)),"
echo "and the source archive holds the sources without their build directory"

echo "== Debian source package"
if command -v dpkg-buildpackage >/dev/null && command -v dh >/dev/null; then
    # Built from the source archive in a directory of its own: dpkg-buildpackage writes beside it.
    mkdir "$work/debian"
    tar -xzf "$archive" -C "$work/debian"
    (cd "$work"/debian/zembal-* && dpkg-buildpackage -us -uc >"$work/debian/build.log" 2>&1) || {
        tail -n 40 "$work/debian/build.log"
        fail "dpkg-buildpackage failed"
    }
    grep -q '100% tests passed' "$work/debian/build.log" ||
        fail "the package's build ran no tests (dh_auto_test)"
    changes=$(ls "$work"/debian/zembal_*.changes)
    echo "dpkg-buildpackage built $(sed -n 's/^Binary: //p' "$changes") and ran the tests"
    if command -v lintian >/dev/null; then
        tags=$(lintian --pedantic "$changes" 2>&1 | grep -v 'running with root privileges' || true)
        if grep -qE '^[EW]:' <<<"$tags"; then
            fail "lintian on the source package reports: $tags"
        fi
        echo "lintian on the .changes: no error, no warning${tags:+ (and: $tags)}"
    fi
else
    echo "dpkg-buildpackage or debhelper is not installed: no source package built (Debian: dpkg-dev, debhelper)"
fi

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

if [ -n "${changes:-}" ] && command -v autopkgtest >/dev/null; then
    echo "== autopkgtest"
    # It installs the package and leaves it installed: removed afterwards.
    autopkgtest "$changes" -- null >"$work/autopkgtest.log" 2>&1 || {
        tail -n 40 "$work/autopkgtest.log"
        fail "autopkgtest failed"
    }
    dpkg -r zembal >/dev/null
    sed -n '/@@@@ summary/,$p' "$work/autopkgtest.log" | grep -E 'PASS|FAIL|SKIP'
fi
