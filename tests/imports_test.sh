#!/usr/bin/env bash
# Checks that the program takes from the C library exactly the interfaces
# that the configure checks found, and a replacement for each of the others:
#   imports_test.sh PROGRAM CORE_ARCHIVE SYMBOL=FOUND...
# FOUND is 1 or 0 as in cond_config.h. A symbol is referenced by the objects
# of the core library exactly when it was found, and so is imported by a
# dynamically linked program; euidaccess, which faccessat replaces, never is.
set -euo pipefail

program=$1 archive=$2
shift 2
failures=0

fail()
{
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}

referenced=$(nm -u --format=posix "$archive" | awk '{print $1}' | sort -u)
imported=
dynamic=no
if readelf -d -W "$program" | grep -q 'Dynamic section'; then
    dynamic=yes
    # On ppc64el readelf adds a column to a function with a local entry point,
    # "[<localentry>: 8]" after the visibility; without it the columns are the
    # same everywhere.
    imported=$(readelf --dyn-syms -W "$program" | sed -E 's/ \[<localentry>: [0-9]+\]//' |
        awk '$7 == "UND" {sub(/@.*/, "", $8); print $8}' | sort -u)
fi

# expect WHERE LIST SYMBOL WANTED: SYMBOL is in LIST exactly when WANTED is 1.
expect()
{
    local where=$1 list=$2 symbol=$3 wanted=$4 found=0
    if grep -qxF "$symbol" <<<"$list"; then
        found=1
    fi
    case $found in
    "$wanted") printf '%s %s: %s\n' "$symbol" "$where" "$found" ;;
    *) fail "$symbol $where is $found, but the configure check found $wanted" ;;
    esac
}

for pair in "$@" euidaccess=0; do
    symbol=${pair%%=*} wanted=${pair#*=}
    expect "referenced by the core library" "$referenced" "$symbol" "$wanted"
    case $dynamic in
    yes) expect "imported by the program" "$imported" "$symbol" "$wanted" ;;
    esac
done

if ((failures > 0)); then
    exit 1
fi
