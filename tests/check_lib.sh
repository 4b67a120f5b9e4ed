# shellcheck shell=bash
# What the shell tests of the install, the archive, the package, a build
# without tests and the configure output share, sourced after set -euo
# pipefail: a scratch directory, removed at exit; the count of failures,
# which the test turns into its status at the end, and the checks that
# report through it; the configuration of the build tree, for a fresh one.

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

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

# configuration_of TREE: the configuration of the build tree TREE, as -D
# options for another one: the compilers (and the toolchain file of a cross
# build), the build type, every flag, warnings as errors, the strip program,
# every option of cond's own and the configure checks' results, which a build
# such as the fallbacks one presets.
configuration_of()
{
    sed -nE 's/^((CMAKE_(C|CXX)_COMPILER|CMAKE_BUILD_TYPE|CMAKE_(C|CXX|EXE_LINKER)_FLAGS[A-Z_]*|CMAKE_(C|CXX)_STANDARD_LIBRARIES|CMAKE_COMPILE_WARNING_AS_ERROR|CMAKE_STRIP|CMAKE_TOOLCHAIN_FILE|COND_[A-Z_]+|HAVE_[A-Z_]+):[A-Z]+=.*)$/-D\1/p' \
        "$1/CMakeCache.txt"
}
