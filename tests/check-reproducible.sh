#!/usr/bin/env bash
# Builds the Debian source package twice with reprotest, the second time in an environment
# varied in every way reprotest knows but the user and the host name (those need a second user
# and a network namespace), and fails unless the two builds give the same bytes. The builds skip
# the tests (DEB_BUILD_OPTIONS=nocheck, which leaves them out of the configure too and so
# changes nothing that is packaged): check-source.sh runs them in its dpkg-buildpackage, and here
# they took three quarters of the stage's time.
#
#   tests/check-reproducible.sh
#
# Needs (Debian) reprotest, diffoscope-minimal, disorderfs, faketime, debhelper.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in reprotest dpkg-buildpackage faketime disorderfs; do
    command -v "$tool" >/dev/null || {
        echo "error: $tool is needed (Debian: reprotest diffoscope-minimal disorderfs faketime debhelper)" >&2
        exit 1
    }
done

# dpkg-buildpackage writes beside the source directory: the commit's files in a directory of
# their own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/zembal"
git archive --format=tar HEAD | tar -x -C "$work/zembal"
cd "$work/zembal"
if ! DEB_BUILD_OPTIONS=nocheck reprotest --vary=-user_group,-domain_host . -- null \
    >"$work/reprotest.log" 2>&1; then
    tail -n 60 "$work/reprotest.log" >&2
    echo "error: two builds of the Debian source package differ, or one failed (above)" >&2
    exit 1
fi
grep -A 2 '^Reproduction successful' "$work/reprotest.log" | tail -n 1
echo "The Debian package is the same bytes from two builds in varied environments"
