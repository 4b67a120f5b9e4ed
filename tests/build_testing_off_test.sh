#!/usr/bin/env bash
# With -DBUILD_TESTING=OFF a build makes the program and nothing else: no
# test binary and none of the benchmark programs, which follow BUILD_TESTING
# unless COND_BENCH asks for them. A fresh build tree, configured like the
# build tree (compilers, a cross build's toolchain file, flags, cond's
# options but those two) and built in full, holds exactly one program, cond;
# with -DCOND_BENCH=ON the benchmark programs come back.
#   build_testing_off_test.sh
# Needs COND_SOURCE_DIR, COND_BINARY_DIR and CMAKE_COMMAND.
set -euo pipefail

# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"

# programs_built TREE: the ELF executables that the build made, by name.
programs_built()
{
    find "$1" -path "$1/CMakeFiles" -prune -o -path '*/CMakeFiles/*' -prune -o -type f -perm -u+x \
        -print | while read -r file; do
        if readelf -h "$file" 2>/dev/null | grep -qE 'Type: +(EXEC|DYN)'; then
            basename "$file"
        fi
    done | sort | tr '\n' ' '
}

# build_and_list NAME OPTION...: configures and builds a tree; prints its programs.
build_and_list()
{
    local tree="$scratch/$1"
    shift
    local -a options
    mapfile -t options < <(configuration_of "$COND_BINARY_DIR" |
        grep -vE '^-D(COND_BENCH|COND_FUZZ|COND_TESTING)[:=]')
    if ! { "$CMAKE_COMMAND" -S "$COND_SOURCE_DIR" -B "$tree" "${options[@]}" "$@" &&
        "$CMAKE_COMMAND" --build "$tree" -j 4; } >"$tree.log" 2>&1; then
        cat "$tree.log" >&2
        fail "the build with $* did not build"
        exit 1
    fi
    programs_built "$tree"
}

built=$(build_and_list off -DBUILD_TESTING=OFF)
printf 'BUILD_TESTING=OFF: %s\n' "$built"
case $built in
"cond ") ;;
*) fail "with BUILD_TESTING=OFF the build made \"$built\", not cond alone" ;;
esac

# The stack measurement runs the modules in place, so only a build on the
# system's C library has it.
bench_programs="cond cond_eager empty floor floor_nolocale peak_memory spawn_pair "
if grep -qx 'COND_LIBC:[A-Z]*=system' "$COND_BINARY_DIR/CMakeCache.txt"; then
    bench_programs+="stack_per_level "
fi
built=$(build_and_list bench -DBUILD_TESTING=OFF -DCOND_BENCH=ON)
printf 'BUILD_TESTING=OFF COND_BENCH=ON: %s\n' "$built"
case $built in
"$bench_programs") ;;
*) fail "with COND_BENCH=ON the build made \"$built\", not the benchmark programs: $bench_programs" ;;
esac

if ((failures > 0)); then
    exit 1
fi
