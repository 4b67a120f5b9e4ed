# shellcheck shell=bash
# Shared by the install and archive tests, sourced after set -euo pipefail:
# the checks they report through and a scratch directory (check_lib.sh), the
# build tree's install_manifest.txt put back as it was (every install
# rewrites it), the time stamp an archive carries, cpack, and a second build
# tree configured as the first. Needs COND_BINARY_DIR.

# shellcheck source=check_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"
manifest="$COND_BINARY_DIR/install_manifest.txt"

# A failed copy means that there was no manifest to keep.
have_manifest=no
if cp -p "$manifest" "$scratch/manifest.saved" 2>/dev/null; then
    have_manifest=yes
fi
restore()
{
    case $have_manifest in
    yes) cp -p "$scratch/manifest.saved" "$manifest" ;;
    *) rm -f "$manifest" ;;
    esac
    rm -rf "$scratch"
}
trap restore EXIT

# The time that every entry of an archive carries: the last commit's in a
# git checkout of the source tree, else the latest entry's of
# debian/changelog.
expected_time_stamp()
{
    local top=""
    top=$(git -C "$COND_SOURCE_DIR" rev-parse --show-toplevel 2>/dev/null) || true
    case $(realpath "${top:-/nonexistent}" 2>/dev/null || true) in
    "$(realpath "$COND_SOURCE_DIR")") git -C "$COND_SOURCE_DIR" log -1 --format=%ct ;;
    *) dpkg-parsechangelog -l "$COND_SOURCE_DIR/debian/changelog" -S Timestamp ;;
    esac
}

# run_cpack TREE GENERATOR OUT_DIR: cpack of the build tree TREE into
# OUT_DIR; ends the test when that fails. Needs CPACK_COMMAND.
run_cpack()
{
    local tree=$1 generator=$2 out=$3
    if ! "$CPACK_COMMAND" --config "$tree/CPackConfig.cmake" -G "$generator" -B "$out" \
        >"$out.log" 2>&1; then
        cat "$out.log" >&2
        fail "cpack -G $generator failed for $tree"
        exit 1
    fi
}

# build_second_tree TREE: configures the source in TREE as the build tree is,
# with the same generator but without tests, benchmarks or fuzzing, and builds
# the program there; ends the test when that fails. Needs COND_SOURCE_DIR and
# CMAKE_COMMAND.
build_second_tree()
{
    local tree=$1 generator
    local -a options
    mapfile -t options < <(configuration_of "$COND_BINARY_DIR")
    generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$COND_BINARY_DIR/CMakeCache.txt")
    if ! { "$CMAKE_COMMAND" -G "$generator" -S "$COND_SOURCE_DIR" -B "$tree" "${options[@]}" \
        -DBUILD_TESTING=OFF -DCOND_BENCH=OFF -DCOND_FUZZ=OFF &&
        "$CMAKE_COMMAND" --build "$tree" --target cond -j "$(nproc)"; } >"$scratch/build.log" 2>&1; then
        cat "$scratch/build.log" >&2
        fail "the second build tree did not build"
        exit 1
    fi
}
