#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, and once more through
# DESTDIR, and runs the installed program.
# Needs COND_SOURCE_DIR, COND_BINARY_DIR and CMAKE_COMMAND.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail

# shellcheck source=install_lib.sh
source "$(dirname "$0")/install_lib.sh"

# check_tree ROOT PREFIX: exactly the program and its manual page lie under
# ROOT, in PREFIX's bin and share/man/man1, and the program runs.
check_tree()
{
    local root=$1 prefix=$2
    local files dir=.$prefix
    files=$(cd "$root" && find . ! -type d | sort | tr '\n' ' ')
    case $files in
    "$dir/bin/cond $dir/share/man/man1/cond.1 ") ;;
    *)
        fail "installed files under $root are: $files"
        return
        ;;
    esac
    local bin="$root$prefix/bin/cond"
    expect_equal "the mode of $bin" "$(stat -c %A "$bin")" -rwxr-xr-x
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
