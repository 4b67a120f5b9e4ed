# shellcheck shell=bash
# Shared by the install and archive tests, sourced after set -euo pipefail:
# a scratch directory removed at exit, the build tree's install_manifest.txt
# put back as it was (every install rewrites it), the checks they report
# through, the time stamp an archive carries, cpack, and a second build tree
# configured as the first. Needs COND_BINARY_DIR.

scratch=$(mktemp -d)
manifest="$COND_BINARY_DIR/install_manifest.txt"
failures=0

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

fail()
{
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}

# expect_equal WHAT ACTUAL EXPECTED: the two texts are the same.
expect_equal()
{
    case $2 in
    "$3") ;;
    *) fail "$1 is \"$2\", not \"$3\"" ;;
    esac
}

# expect_match WHAT ACTUAL REGEX: the text is one line, and the extended
# regular expression matches it as a whole.
expect_match()
{
    case $2 in
    *$'\n'*) fail "$1 is more than one line: \"$2\"" ;;
    *)
        if ! printf '%s\n' "$2" | grep -qxE -- "$3"; then
            fail "$1 is \"$2\", which does not match $3"
        fi
        ;;
    esac
}

# expect_run STATUS STDERR COMMAND...: the command exits with STATUS, writes
# exactly STDERR (plus a newline when not empty) and nothing on stdout.
expect_run()
{
    local want_status=$1 want_stderr=$2 status=0
    shift 2
    "$@" >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
    if ((status != want_status)); then
        fail "$* exited with $status, not $want_status"
    fi
    case $want_stderr in
    "") : >"$scratch/err.expected" ;;
    *) printf '%s\n' "$want_stderr" >"$scratch/err.expected" ;;
    esac
    if ! cmp -s "$scratch/err" "$scratch/err.expected"; then
        fail "$* wrote \"$(cat "$scratch/err")\" on stderr, not \"$want_stderr\""
    fi
    if ! cmp -s "$scratch/out" /dev/null; then
        fail "$* wrote on stdout"
    fi
}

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

# The configuration of the build tree, as -D options for another one: the
# compilers (and the toolchain file of a cross build), the build type, every flag, every option of cond's own and the
# configure checks' results, which a build such as the fallbacks one presets.
configuration_of()
{
    sed -nE 's/^((CMAKE_(C|CXX)_COMPILER|CMAKE_BUILD_TYPE|CMAKE_(C|CXX|EXE_LINKER)_FLAGS[A-Z_]*|CMAKE_(C|CXX)_STANDARD_LIBRARIES|CMAKE_COMPILE_WARNING_AS_ERROR|CMAKE_STRIP|CMAKE_TOOLCHAIN_FILE|COND_[A-Z_]+|HAVE_[A-Z_]+):[A-Z]+=.*)$/-D\1/p' \
        "$1/CMakeCache.txt"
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
