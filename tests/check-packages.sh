#!/usr/bin/env bash
# Checks the packages cpack makes: the Debian package's fields and contents, lintian on it, two
# builds of it byte for byte the same, and the package unpacked into a scratch root and run
# there; the RPM's contents, rpmlint on it and two builds of it alike.
#
# The machine's own package database is never touched, unless ZEMBAL_SYSTEM_INSTALL=1 asks
# (CI does, as root): then the package is also installed system-wide, run and removed, which
# would replace a zembal package already installed.
#
# Needs (Debian) dpkg-dev and, for the checks, lintian, rpm, rpmlint and cpio.
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/check-common.sh

echo "== Debian package"
make_package() {
    (cd build/release && rm -f zembal_*.deb && cpack -G DEB >/dev/null)
    ls build/release/zembal_*.deb
}
package=$(make_package)
cp "$package" "$work/first.deb"
dpkg-deb --field "$package" Package Version Architecture Depends Maintainer
contents=$(dpkg-deb --contents "$package")
# The user's documents: the README and every doc/*.md, side by side.
user_docs=$(for document in README.md doc/*.md; do echo "/usr/share/doc/zembal/$(basename "$document")"; done)
for file in ./usr/bin/zembal ./usr/share/man/man1/zembal.1.gz ./usr/share/doc/zembal/copyright \
    ./usr/share/doc/zembal/changelog.gz $(sed 's/^/./' <<<"$user_docs"); do
    grep -q " $file\$" <<<"$contents" || fail "the package lacks $file"
done
dpkg-deb --extract "$package" "$work/root"
if readelf -SW "$work/root/usr/bin/zembal" | grep -q '\.symtab'; then
    fail "the packaged program is not stripped"
fi
[ "$("$work/root/usr/bin/zembal" examples/sample.txt)" = "$expected" ]
echo "the package holds the stripped program, the gzipped manual page, the user's documents,"
echo "copyright and changelog;"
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

# Builds of the program alone, each a second after the one before and in a directory of its own
# under $work (the checkout is left as it is), and their packages: a time stamp or a build path
# that leaked into a package would differ.
other_build() {
    sleep 1
    cmake --preset release -B "$work/$1" -DZEMBAL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$work/$1" >/dev/null
}
# Makes the package of generator $2 in build $1 and names it.
package_of() {
    (cd "$work/$1" && rm -f zembal-*.deb zembal-*.rpm && cpack -G "$2" >"$work/cpack-$1.log" 2>&1) ||
        { cat "$work/cpack-$1.log" >&2; fail "cpack could not make the $2 package in $1"; }
    ls "$work/$1"/zembal[-_]1.0.0*."$(tr '[:upper:]' '[:lower:]' <<<"$2")"
}
other_build second
cmp "$work/first.deb" "$(package_of second DEB)" || fail "two builds of the package differ"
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
    for file in /usr/bin/zembal /usr/share/man/man1/zembal.1.gz $user_docs \
        /usr/share/doc/zembal/copyright /usr/share/doc/zembal/changelog.gz \
        /usr/share/licenses/zembal/LICENSE; do
        grep -qx "$file" <<<"$files" || fail "the RPM lacks $file"
    done
    [ "$(rpm -qp --qf '%{LICENSE}' "$rpm_package")" = 'MIT AND Unicode-DFS-2016' ] ||
        fail "the RPM's License is not MIT AND Unicode-DFS-2016 (the program's and its Unicode tables')"
    if grep -q "$PWD" <(rpm -qp --qf '%{SOURCERPM} %{BUILDHOST}\n' "$rpm_package"; strings "$rpm_package"); then
        fail "the RPM holds a path of this build"
    fi
    mkdir "$work/rpm-root"
    (cd "$work/rpm-root" && rpm2cpio "$OLDPWD/$rpm_package" | cpio -idm --quiet)
    if readelf -SW "$work/rpm-root/usr/bin/zembal" | grep -q '\.symtab'; then
        fail "the RPM's program is not stripped"
    fi
    # Directories aside, the .deb's files, the licence, and the one link that rpmbuild adds:
    # /usr/lib/.build-id/NN/REST, named by the program's build id, to the program.
    deb_files=$(dpkg-deb --contents "$work/first.deb" |
        awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
    rpm_files=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm_package" |
        awk '$1 !~ /^d/ { print $2 }' | sort)
    build_id=$(readelf -n "$work/rpm-root/usr/bin/zembal" | sed -n 's/^ *Build ID: //p')
    link=/usr/lib/.build-id/${build_id:0:2}/${build_id:2}
    [ -n "$build_id" ] || fail "the RPM's program has no build id"
    grep -qx "$link ../../../../usr/bin/zembal" \
        <(rpm -qp --qf '[%{FILENAMES} %{FILELINKTOS}\n]' "$rpm_package") ||
        fail "the RPM has no link $link to the program"
    wanted=$(printf '%s\n' $deb_files /usr/share/licenses/zembal/LICENSE "$link" | sort)
    [ "$rpm_files" = "$wanted" ] ||
        fail "the RPM's files are not the .deb's, the licence and the build-id link: $(diff <(echo "$wanted") <(echo "$rpm_files"))"
    [ "$("$work/rpm-root/usr/bin/zembal" examples/sample.txt)" = "$expected" ]
    echo "$(basename "$rpm_package"): the .deb's files (the stripped program, the manual page, the"
    echo "user's documents, copyright, changelog), the licence in /usr/share/licenses/zembal and the program's build-id"
    echo "link; no build path; unpacked, it reflows the sample"
    if command -v rpmlint >/dev/null; then
        # Debian's rpmlint 2.4 warns of no-manual-page-for-binary for every package (it records a
        # manual page's section instead of its name) and knows no licence names (Fedora's
        # configuration lists them); there is no URL to name.
        report=$(rpmlint -c tests/rpmlint.toml "$rpm_package" 2>&1 || true)
        grep -q ' 0 errors' <<<"$report" || fail "rpmlint reports: $report"
        echo "rpmlint: 0 errors ($(grep -oE '[0-9]+ warnings' <<<"$report"): $(grep -oE 'W: [a-z-]+' <<<"$report" | cut -c4- | tr '\n' ' '))"
    fi
    # (Between two new builds: rpmbuild clamps only times past SOURCE_DATE_EPOCH, so a build
    # directory older than the commit gives its files their own times.)
    other_build third
    cmp "$(package_of second RPM)" "$(package_of third RPM)" || fail "two builds of the RPM differ"
    echo "two builds of the RPM are byte for byte the same"
else
    echo "rpmbuild is not installed: no RPM made (Debian: rpm)"
fi

system_install_asked "the system's package database is left alone: the package is not installed" || exit 0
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
