#!/usr/bin/env bash
# Checks that the built program carries the hardening that the build was
# configured with, as its ELF headers show it:
#   hardening_test.sh PROGRAM STATIC PIE RELRO BIND_NOW STACK_PROTECTOR
# each after PROGRAM ON or OFF. The stack protector shows as a reference to
# __stack_chk_fail, which a static program has anyway, so it is checked in
# a dynamically linked program only; immediate binding is checked wherever
# there is a dynamic section.
set -euo pipefail

program=$1 static=$2 pie=$3 relro=$4 bind_now=$5 stack_protector=$6
failures=0

fail()
{
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}

# expect WHAT WANTED COMMAND...: the command succeeds exactly when WANTED is ON.
expect()
{
    local what=$1 wanted=$2 found=OFF
    shift 2
    if "$@"; then
        found=ON
    fi
    case $found in
    "$wanted") printf '%s: %s\n' "$what" "$found" ;;
    *) fail "$what is $found, but the build was configured with $wanted" ;;
    esac
}

headers=$(readelf -h -l -d -W "$program")
symbols=$(readelf -s -W "$program")

expect "position-independent (ELF type DYN)" "$pie" grep -qE '^ +Type: +DYN ' <<<"$headers"
expect "read-only relocations (GNU_RELRO)" "$relro" grep -qE '^ +GNU_RELRO ' <<<"$headers"
if grep -q 'Dynamic section' <<<"$headers"; then
    expect "immediate binding (BIND_NOW)" "$bind_now" grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$headers"
fi
case $static in
OFF) expect "stack protector (__stack_chk_fail)" "$stack_protector" grep -q ' __stack_chk_fail' <<<"$symbols" ;;
esac

if ((failures > 0)); then
    exit 1
fi
