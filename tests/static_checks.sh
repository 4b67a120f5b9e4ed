#!/usr/bin/env bash
# The checks that the tree's .clang-format and .clang-tidy name:
#   static_checks.sh format SOURCE_DIR
#     every C and C++ source under src, tests, bench and fuzz is formatted as
#     .clang-format says (clang-format --dry-run --Werror);
#   static_checks.sh tidy SOURCE_DIR BUILD_DIR...
#     clang-tidy, with .clang-tidy and every finding an error, over each
#     program source (src/) that a build compiles, with that build's flags
#     from its compile_commands.json: each build compiles the replacements
#     that its configure checks asked for.
# Exit status 0 when clean, 1 on a finding, 77 when the tool is missing.
set -euo pipefail

usage()
{
    echo "usage: $0 format SOURCE_DIR | tidy SOURCE_DIR BUILD_DIR..." >&2
    exit 2
}

# The first of the names given that is installed.
find_tool()
{
    local name
    for name in "$@"; do
        if command -v "$name" >/dev/null 2>&1; then
            command -v "$name"
            return 0
        fi
    done
    return 1
}

check_format()
{
    local source=$1 clang_format
    if ! clang_format=$(find_tool clang-format clang-format-14); then
        echo "no clang-format (Debian package clang-format) to check the formatting with"
        exit 77
    fi
    local files=()
    while IFS= read -r -d '' file; do
        files+=("$file")
    done < <(find "$source/src" "$source/tests" "$source/bench" "$source/fuzz" -type f \
        \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z)
    if ((${#files[@]} == 0)); then
        echo "no C or C++ source found under $source" >&2
        exit 1
    fi
    if ! "$clang_format" --style=file --dry-run --Werror "${files[@]}"; then
        echo "not formatted as .clang-format says; run: clang-format -i FILE..." >&2
        exit 1
    fi
    echo "${#files[@]} sources formatted as .clang-format says"
}

# The program sources that the build compiles, one a line.
program_sources()
{
    local source=$1 build=$2
    python3 - "$source" "$build/compile_commands.json" <<'EOF'
import json, os, sys
source = os.path.realpath(sys.argv[1])
with open(sys.argv[2]) as commands:
    entries = json.load(commands)
files = set()
for entry in entries:
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(os.path.join(source, "src") + os.sep) and path.endswith(".cpp"):
        files.add(path)
print("\n".join(sorted(files)))
EOF
}

check_tidy()
{
    local source=$1 clang_tidy
    shift
    if ! clang_tidy=$(find_tool clang-tidy clang-tidy-14); then
        echo "no clang-tidy (Debian package clang-tidy) to check the sources with"
        exit 77
    fi
    local build failed=0
    for build in "$@"; do
        if ! ls "$build/compile_commands.json" >/dev/null 2>&1; then
            echo "$build has no compile_commands.json: configure it with CMAKE_EXPORT_COMPILE_COMMANDS on" >&2
            exit 1
        fi
        local sources=()
        mapfile -t sources < <(program_sources "$source" "$build")
        if ((${#sources[@]} == 0)); then
            echo "$build compiles no program source of $source" >&2
            exit 1
        fi
        local log
        log=$(mktemp)
        # One clang-tidy per source, as many at once as there are cores.
        if printf '%s\0' "${sources[@]}" |
            xargs -0 -n 1 -P "$(nproc)" "$clang_tidy" -p "$build" --quiet --warnings-as-errors='*' \
                >"$log" 2>&1; then
            echo "$build: ${#sources[@]} program sources clean"
        else
            grep -v -E '^[0-9]+ (warnings?|errors?)( and [0-9]+ (warnings?|errors?))? generated\.$' "$log" || true
            echo "$build: clang-tidy has findings" >&2
            failed=1
        fi
        rm -f "$log"
    done
    exit "$failed"
}

(($# >= 2)) || usage
case $1 in
format)
    (($# == 2)) || usage
    check_format "$2"
    ;;
tidy)
    (($# >= 3)) || usage
    source=$2
    shift 2
    check_tidy "$source" "$@"
    ;;
*)
    usage
    ;;
esac
