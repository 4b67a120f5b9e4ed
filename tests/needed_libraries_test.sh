#!/usr/bin/env bash
# Checks that a program needs no shared library but the C library:
#   needed_libraries_test.sh PROGRAM
# Its dynamic loader may be needed as well, where the C library keeps some of
# its symbols there (the stack protector's guard on arm64, armhf and
# riscv64): that is the loader that the program names as its interpreter,
# which the kernel maps for every dynamically linked program anyway.
set -euo pipefail

program=$1
needed=$(readelf -d -W "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
interpreter=$(readelf -l -W "$program" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]$/\1/p')
loader=${interpreter##*/}
printf 'needed: %s\n' "${needed//$'\n'/ }"
printf 'interpreter: %s\n' "${interpreter:-none}"

others=()
while IFS= read -r library; do
    case $library in
    "" | libc.so.6 | "${loader:-libc.so.6}") ;;
    *) others+=("$library") ;;
    esac
done <<<"$needed"
if ((${#others[@]} > 0)); then
    printf 'FAIL: the program needs more than the C library: %s\n' "${others[*]}" >&2
    exit 1
fi
