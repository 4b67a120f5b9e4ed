#!/usr/bin/env bash
# Checks of the hardening, in two modes.
#
#   hardening_test.sh PROGRAM STATIC PIE RELRO BIND_NOW STACK_PROTECTOR FORTIFY
#                     COMPILE_FLAGS LINK_FLAGS [C_LIBRARY]
# checks that the built program carries the hardening that the build was
# given, as its ELF headers show it. STATIC to STACK_PROTECTOR are cond's
# options, ON or OFF; FORTIFY is the _FORTIFY_SOURCE level that the build
# adds where the flags name none ("none" when it adds none); COMPILE_FLAGS
# and LINK_FLAGS are the C++ compile and the link flags of the build type as
# CMake was given them (CXXFLAGS, CPPFLAGS, LDFLAGS, -D...). cond's options
# come after those flags on every command line, so PIE and relro are what the
# options say; immediate binding, the stack protector and the fortify level,
# which an option only adds, may come from the flags as well.
# The stack protector shows as a reference to __stack_chk_fail, which a
# static program has anyway, so it is checked in a dynamically linked program
# only, as is fortification, which shows as a reference to a checking variant
# of a C library function (__getgroups_chk, say) for every such function the
# program calls, C_LIBRARY (the shared C library it links with) telling which
# have one; immediate binding is checked wherever there is a dynamic section.
#
#   hardening_test.sh fortify_levels SOURCE_DIR C_COMPILER CXX_COMPILER
# configures the source in scratch build trees with a builder's flags and
# checks the level of _FORTIFY_SOURCE that every compile line ends at: a
# builder's level is never overridden, and without one the build adds 3
# where the compiler and the C library give level 3, else 2.
set -euo pipefail

# The level that a compile line ends at: the last -D_FORTIFY_SOURCE=N (also
# inside -Wp,...), or "none" when there is none or a -U_FORTIFY_SOURCE comes
# after it. In the shell alone: it runs for every compile line of every tree.
final_fortify_level()
{
    local level=none word
    local -a words
    read -r -a words <<<"$1"
    for word in "${words[@]}"; do
        case $word in
        *-U_FORTIFY_SOURCE*) level=none ;;
        *-D_FORTIFY_SOURCE=[0-9]*)
            level=${word##*-D_FORTIFY_SOURCE=}
            level=${level%%[!0-9]*}
            ;;
        esac
    done
    printf '%s\n' "$level"
}

# The level at which the C library fortifies with _FORTIFY_SOURCE=3 asked
# for: 3 only where the compiler can size objects at run time.
library_fortify_level()
{
    local level
    level=$(printf '#include <stdio.h>\n' |
        "$1" -x "$2" -O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -dM -E - |
        sed -n 's/^#define __USE_FORTIFY_LEVEL //p')
    printf '%s\n' "${level:-0}"
}

check_fortify_levels()
{
    local source_dir=$1 c_compiler=$2 cxx_compiler=$3
    local expected_default
    scratch=$(mktemp -d) # global: the trap runs after the function returns
    trap 'rm -rf "$scratch"' EXIT
    if (($(library_fortify_level "$c_compiler" c) >= 3 &&
        $(library_fortify_level "$cxx_compiler" c++) >= 3)); then
        expected_default=3
    else
        expected_default=2
    fi
    echo "without a builder's level the build should add $expected_default"

    # name | CPPFLAGS | CFLAGS | CXXFLAGS | build type | further cache entries | C level | C++ level
    local cases=(
        "builder's 3 in CFLAGS and CXXFLAGS||-O2 -D_FORTIFY_SOURCE=3|-O2 -D_FORTIFY_SOURCE=3|Release||3|3"
        "builder's 1 in CFLAGS, none in CXXFLAGS||-O2 -D_FORTIFY_SOURCE=1|-O2|RelWithDebInfo||1|$expected_default"
        "builder's 2 through -Wp in the build type's C++ flags||||MinSizeRel|-DCMAKE_CXX_FLAGS_MINSIZEREL=-Os -Wp,-D_FORTIFY_SOURCE=2|$expected_default|2"
        "builder's -U in CXXFLAGS||-O2|-O2 -U_FORTIFY_SOURCE|Release||$expected_default|none"
        "no builder's level||||RelWithDebInfo||$expected_default|$expected_default"
        "no builder's level, Debug||||Debug||none|none"
        "builder's 3, COND_FORTIFY off||-O2 -D_FORTIFY_SOURCE=3|-O2 -D_FORTIFY_SOURCE=3|Release|-DCOND_FORTIFY=OFF|3|3"
        "COND_FORTIFY off||||Release|-DCOND_FORTIFY=OFF|none|none"
        "a packager's None: builder's 2 in CPPFLAGS|-Wdate-time -D_FORTIFY_SOURCE=2|-g -O2|-g -O2|None||2|2"
        "None, the builder's -O2 without a level||-g -O2|-g -O2|None||$expected_default|$expected_default"
        "None without flags: nothing optimises||||None||none|none"
        "Debug, the builder's -O2 after CMake's -g||-O2|-O2|Debug||$expected_default|$expected_default"
        "builder's -O0, Release's -O3 after it||-O0|-O0|Release||$expected_default|$expected_default"
    )
    # Every tree is configured at once, each in a process of its own that
    # writes its exit status beside its log; then, once all have ended, each
    # is judged in turn. The statuses are not taken from wait by process id:
    # bash forgets a finished job's status when a later child (a command
    # substitution below, say) happens to get the same id again.
    local entry name cppflags cflags cxxflags type extra want_c want_cxx dir n status
    n=0
    for entry in "${cases[@]}"; do
        IFS='|' read -r name cppflags cflags cxxflags type extra want_c want_cxx <<<"$entry"
        n=$((n + 1))
        dir=$scratch/$n
        # The C library's interfaces, which have nothing to do with the level,
        # are given rather than probed, which is most of a configure's time.
        local configure=(cmake -S "$source_dir" -B "$dir" -DCMAKE_BUILD_TYPE="$type"
            -DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_CXX_COMPILER="$cxx_compiler"
            -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF -DCOND_BENCH=ON
            -DHAVE_ERROR=ON -DHAVE___FPENDING=ON -DHAVE_GETAUXVAL=ON -DHAVE_FACCESSAT_EACCESS=ON
            -DCOND_PROGRAM_ON_GLIBC=ON)
        if ((${#extra} > 0)); then
            configure+=("$extra")
        fi
        (
            status=0
            CPPFLAGS=$cppflags CFLAGS=$cflags CXXFLAGS=$cxxflags "${configure[@]}" >"$dir.log" 2>&1 ||
                status=$?
            echo "$status" >"$dir.status"
        ) &
    done
    wait
    n=0
    for entry in "${cases[@]}"; do
        IFS='|' read -r name cppflags cflags cxxflags type extra want_c want_cxx <<<"$entry"
        n=$((n + 1))
        dir=$scratch/$n
        # No status file: the process ended before it could write one.
        { read -r status <"$dir.status"; } 2>/dev/null || status="unknown: no status file"
        case $status in
        0) ;;
        *)
            cat "$dir.log" >&2
            fail "$name: configuring failed (exit status $status)"
            continue
            ;;
        esac
        local line file level lang want word seen_c=0 seen_cxx=0 wrong=0
        while IFS= read -r line; do
            # The object that the command writes names its source.
            file=${line#*" -o "}
            file=${file%%" "*}
            level=$(final_fortify_level "$line")
            case $file in
            *.c.o) lang=c want=$want_c seen_c=$((seen_c + 1)) ;;
            *) lang=c++ want=$want_cxx seen_cxx=$((seen_cxx + 1)) ;;
            esac
            case $level in
            "$want") ;;
            *)
                fail "$name: $file ($lang) ends at $level, not $want"
                wrong=$((wrong + 1))
                ;;
            esac
            # CPPFLAGS reach every compile of either language.
            for word in $cppflags; do
                case "$line " in
                *" $word "*) ;;
                *)
                    fail "$name: $file ($lang) lacks $word from CPPFLAGS"
                    wrong=$((wrong + 1))
                    ;;
                esac
            done
        done < <(grep '"command":' "$dir/compile_commands.json")
        if ((seen_c == 0 || seen_cxx == 0)); then
            fail "$name: expected C and C++ compile lines, found $seen_c and $seen_cxx"
        elif ((wrong == 0)); then
            printf '%s: C at %s, C++ at %s\n' "$name" "$want_c" "$want_cxx"
        fi
    done
}

failures=0

fail()
{
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}

case $1 in
fortify_levels)
    check_fortify_levels "$2" "$3" "$4"
    if ((failures > 0)); then
        exit 1
    fi
    exit 0
    ;;
esac

program=$1 static=$2 pie=$3 relro=$4 bind_now=$5 stack_protector=$6 fortify=$7
compile_flags=$8 link_flags=$9 c_library=${10:-}

# The last word of the flags that matches the extended regular expression,
# or nothing; a linker's -Wl,a,b,c counts as the words a b c.
last_flag()
{
    tr ' ,' '\n' <<<"$1" | grep -xE -- "$2" | tail -n 1 || true
}

# Immediate binding, when the option leaves it off, is what the link flags
# ask for last: -z now (also -znow), or -z lazy.
case $(last_flag "$link_flags" '-znow|now|-zlazy|lazy') in
-znow | now) bind_now=ON ;;
esac
case $(last_flag "$compile_flags" '-f(no-)?stack-protector(-strong|-all|-explicit)?') in
-fstack-protector | -fstack-protector-strong | -fstack-protector-all) stack_protector=ON ;;
esac
# A level in the flags stands; without optimisation the C library takes
# none at all.
if grep -q _FORTIFY_SOURCE <<<"$compile_flags"; then
    fortify=$(final_fortify_level "$compile_flags")
fi
case $(last_flag "$compile_flags" '-O.*') in
"" | -O0) fortify=none ;;
esac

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
    *) fail "$what is $found, but the build was given $wanted" ;;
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
OFF)
    expect "stack protector (__stack_chk_fail)" "$stack_protector" grep -q ' __stack_chk_fail' <<<"$symbols"
    checked=' UND __[a-z_]+_chk(@| |$)'
    case $fortify in
    none | 0) expect "fortified functions (none expected)" OFF grep -qE "$checked" <<<"$symbols" ;;
    *)
        # The program may call no routine that has a checking variant (it
        # copies into no buffer, and writes its lines from their pieces);
        # one that it calls is called checked, at least once: a packaging
        # check takes a program with only unchecked calls of such routines
        # for one built without fortification. The routines with a checking
        # variant are those of the C library's __NAME_chk.
        case $c_library in
        /*)
            variants=$(readelf --dyn-syms -W "$c_library" |
                sed -nE 's/.* __([a-z_0-9]+)_chk(@.*)?$/\1/p' | sort -u)
            imported=$(sed -nE 's/.* UND ([a-z_0-9]+)(@.*)?$/\1/p' <<<"$symbols" | sort -u)
            unchecked=
            for name in $(comm -12 <(printf '%s\n' "$variants") <(printf '%s\n' "$imported")); do
                if ! grep -qE " UND __${name}_chk(@| |\$)" <<<"$symbols"; then
                    unchecked+=" $name"
                fi
            done
            case $unchecked in
            "") echo "fortified functions: level $fortify, no call left unchecked" ;;
            *) fail "at fortify level $fortify the program calls, never checked:$unchecked" ;;
            esac
            ;;
        *) echo "fortified functions: level $fortify, not judged without the C library's path" ;;
        esac
        ;;
    esac
    ;;
esac

if ((failures > 0)); then
    exit 1
fi
