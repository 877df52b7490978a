#!/usr/bin/env bash
# Checks the sources as they are handed on: the source archive exactly the commit's files, from
# anywhere, and outside git; the Debian source package built with its tests and checked with
# lintian, and, as root with ZEMBAL_SYSTEM_INSTALL=1, its autopkgtest run (which installs the
# package and removes it again).
#
# Needs (Debian) git, dpkg-dev and, for the source package, debhelper, libgtest-dev, lintian and
# autopkgtest.
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/check-common.sh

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
    # debhelper installs the user's documents itself (zembal.docs), compressing the larger ones.
    contents=$(dpkg-deb --contents "$work"/debian/zembal_*.deb)
    for document in README.md doc/*.md; do
        grep -qE " \./usr/share/doc/zembal/$(basename "$document")(\.gz)?\$" <<<"$contents" ||
            fail "the Debian source package's build does not install $document"
    done
    echo "its package holds the README and the documents of doc/ in /usr/share/doc/zembal"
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

system_install_asked "autopkgtest not run: it installs the package" || exit 0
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
