# What the install and package checks share, sourced from the project's root: the jobs, the
# release build, what it writes for the sample, a scratch directory removed at the end, fail,
# and the gate of the checks that install system-wide.
source tests/jobs.sh
cmake --preset release >/dev/null
cmake --build --preset release
expected=$(build/release/zembal examples/sample.txt)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "error: $*" >&2
    exit 1
}

# Whether ZEMBAL_SYSTEM_INSTALL=1 asks for the checks that install packages system-wide (which
# need root); otherwise says `$1`, what is left out, and is false.
system_install_asked() {
    if [ "${ZEMBAL_SYSTEM_INSTALL:-0}" != 1 ]; then
        echo "$1 (ZEMBAL_SYSTEM_INSTALL=1 asks for it)"
        return 1
    fi
    [ "$(id -u)" = 0 ] || fail "ZEMBAL_SYSTEM_INSTALL=1 needs root"
}
