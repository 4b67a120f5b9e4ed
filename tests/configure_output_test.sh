#!/usr/bin/env bash
# Configuring for a 64-bit target prints no warning about file times: there
# time_t and st_mtime are 64 bits as they stand. A fresh build tree is
# configured like the build tree (compilers, a cross build's toolchain file,
# flags, cond's options; not the results of its checks, which would skip
# them), and everything that configuring it printed is read.
#   configure_output_test.sh POINTER_BYTES
# Needs COND_SOURCE_DIR, COND_BINARY_DIR and CMAKE_COMMAND.
set -euo pipefail

pointer_bytes=$1
# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"

mapfile -t options < <(configuration_of "$COND_BINARY_DIR" |
    grep -vE '^-D(COND_BENCH|COND_FUZZ|COND_TESTING|COND_TIME_[A-Z_0-9]+|COND_PROGRAM_ON_GLIBC)[:=]')
if ! "$CMAKE_COMMAND" -S "$COND_SOURCE_DIR" -B "$scratch/tree" "${options[@]}" -DBUILD_TESTING=OFF \
    >"$scratch/output" 2>&1; then
    cat "$scratch/output" >&2
    echo "FAIL: the fresh tree did not configure" >&2
    exit 1
fi
warnings=$(grep -iE '2038|time_t|file times' "$scratch/output" || true)
case $pointer_bytes in
8)
    case $warnings in
    "") echo "configuring for a 64-bit target printed nothing about file times" ;;
    *)
        printf 'FAIL: configuring for a 64-bit target printed:\n%s\n' "$warnings" >&2
        exit 1
        ;;
    esac
    ;;
*) printf 'a %s-byte target; what configuring printed about file times:\n%s\n' \
    "$pointer_bytes" "${warnings:-(nothing)}" ;;
esac
