#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, and once more through
# DESTDIR, and runs the installed program.
# Needs COND_SOURCE_DIR, COND_BINARY_DIR and CMAKE_COMMAND.
set -euo pipefail

scratch=$(mktemp -d)
manifest="$COND_BINARY_DIR/install_manifest.txt"
failures=0

# An install rewrites the build tree's install_manifest.txt; leave it as it was.
if [[ -e $manifest ]]; then
    cp -p "$manifest" "$scratch/manifest.saved"
fi
restore()
{
    if [[ -e $scratch/manifest.saved ]]; then
        cp -p "$scratch/manifest.saved" "$manifest"
    else
        rm -f "$manifest"
    fi
    rm -rf "$scratch"
}
trap restore EXIT

fail()
{
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}

# expect_run STATUS STDERR COMMAND...: the command exits with STATUS, writes
# exactly STDERR (plus a newline when not empty) and nothing on stdout.
expect_run()
{
    local want_status=$1 want_stderr=$2 status=0
    shift 2
    "$@" >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
    local stderr
    stderr=$(cat "$scratch/err")
    if ((status != want_status)); then
        fail "$* exited with $status, not $want_status"
    fi
    if [[ $stderr != "$want_stderr" ]]; then
        fail "$* wrote \"$stderr\" on stderr, not \"$want_stderr\""
    fi
    if [[ -s $scratch/out ]]; then
        fail "$* wrote on stdout"
    fi
}

# check_tree ROOT PREFIX: exactly the program and its manual page lie under
# ROOT, in PREFIX's bin and share/man/man1, and the program runs.
check_tree()
{
    local root=$1 prefix=$2
    local files dir=.$prefix
    files=$(cd "$root" && find . ! -type d | sort | tr '\n' ' ')
    if [[ $files != "$dir/bin/cond $dir/share/man/man1/cond.1 " ]]; then
        fail "installed files under $root are: $files"
        return
    fi
    local bin="$root$prefix/bin/cond"
    if [[ ! -x $bin ]]; then
        fail "$bin is not executable"
    fi
    if ! cmp -s "$root$prefix/share/man/man1/cond.1" "$COND_SOURCE_DIR/man/cond.1"; then
        fail "the installed manual page differs from man/cond.1"
    fi

    expect_run 0 "" "$bin" 12 -lt 123
    expect_run 1 "" "$bin" -d "$bin"
    expect_run 2 "$bin: invalid integer \`x'" "$bin" 1 -eq x
    # Found through PATH, as a user runs it.
    expect_run 0 "" env PATH="$root$prefix/bin" cond -x "$bin"
    expect_run 2 "cond: missing argument after \`-a'" env PATH="$root$prefix/bin" cond x -a
}

"$CMAKE_COMMAND" --install "$COND_BINARY_DIR" --prefix "$scratch/prefix" >"$scratch/log" 2>&1 ||
    fail "cmake --install --prefix failed: $(cat "$scratch/log")"
check_tree "$scratch/prefix" ""

DESTDIR="$scratch/stage" "$CMAKE_COMMAND" --install "$COND_BINARY_DIR" --prefix /usr/local \
    >"$scratch/log" 2>&1 || fail "cmake --install with DESTDIR failed: $(cat "$scratch/log")"
check_tree "$scratch/stage" /usr/local

if ((failures > 0)); then
    exit 1
fi
