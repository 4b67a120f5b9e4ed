#!/usr/bin/env bash
# Checks of man/cond.1 against groff and against the program.
#   man_page_test.sh lint       groff renders the page without a warning
#   man_page_test.sh operators  every operator of the parser has its entry
#   man_page_test.sh examples   the shell transcripts in the page are true
# Needs COND_SOURCE_DIR, and COND_PROGRAM for the examples.
set -euo pipefail

page="$COND_SOURCE_DIR/man/cond.1"
parser="$COND_SOURCE_DIR/src/eval/parser.cpp"
failures=0

fail()
{
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}

if ! command -v groff >/dev/null; then
    echo "groff is needed (Debian package groff-base)" >&2
    exit 1
fi

# Plain text, one entry per line where the page has one: wide lines, no
# hyphenation, no overstriking.
render()
{
    LC_ALL=C groff -man -Tascii -rLL=200n -P-cbou "$page"
}

# The lines of one top-level section of the rendered page.
section()
{
    render | awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name) ; next } inside'
}

# True if the text on stdin has an entry whose tag is the literal $1: a line
# that holds the tag alone, or the tag and, after two blanks, the text of a
# short entry.
has_entry()
{
    local tag
    # shellcheck disable=SC2016 # a sed script, not a shell expansion
    tag=$(sed 's/[][\.*^$(){}?+|/]/\\&/g' <<<"$1")
    grep -qE -- "^ {7}$tag( {2,}|\$)"
}

# The string literals inside the body of one function of parser.cpp.
function_literals()
{
    awk -v name="$1" '
        index($0, "bool " name "(") == 1 { inside = 1 }
        inside { print }
        inside && /^}/ { exit }' "$parser" | grep -o '"[^"]*"' | tr -d '"'
}

check_lint()
{
    local warnings
    warnings=$(LC_ALL=C groff -man -ww -z "$page" 2>&1 >/dev/null) || fail "groff exited with status $?"
    if [[ -n $warnings ]]; then
        fail "groff -man -ww -z warns:"
        printf '%s\n' "$warnings" >&2
    fi
}

check_operators()
{
    local description binary_ops letters token_heading
    description=$(section DESCRIPTION)
    mapfile -t binary_ops < <(function_literals is_binary_op)
    letters=$(function_literals is_unary_op | grep -E '^[A-Za-z]+$' || true)
    if ((${#binary_ops[@]} < 1)) || [[ -z $letters ]]; then
        fail "no operator tables found in $parser"
        return
    fi

    local op left right found
    for op in "${binary_ops[@]}"; do
        found=no
        for left in string1:string2 n1:n2 file1:file2; do
            right=${left#*:}
            left=${left%:*}
            if has_entry "$left $op $right" <<<"$description"; then
                found=yes
            fi
        done
        if [[ $found == no ]]; then
            fail "binary operator $op has no entry"
        fi
    done

    # Letters that the parser accepts but that test nothing are described
    # under their own heading instead of an entry.
    token_heading=$(grep -E '^ +The tokens ' <<<"$description" || true)
    local letter
    for ((i = 0; i < ${#letters}; i++)); do
        letter=${letters:i:1}
        if has_entry "-$letter file" <<<"$description" ||
            has_entry "-$letter string" <<<"$description" ||
            has_entry "-$letter fd" <<<"$description"; then
            continue
        fi
        if [[ " $token_heading " == *" -$letter "* ]]; then
            continue
        fi
        fail "unary operator -$letter has no entry"
    done

    # No entry for an operator that the program does not know; -l is the
    # length form of an integer operand.
    local tag
    while IFS= read -r tag; do
        letter=${tag:1:1}
        if [[ $letter != l && $letters != *"$letter"* ]]; then
            fail "the page describes $tag, which the program does not know"
        fi
    done < <(grep -oE '^ {7}-[A-Za-z] [a-z]+( {2,}|$)' <<<"$description" | sed 's/^ *//; s/ .*//')

    local entry
    for entry in '-l string' '! expression' 'expression1 -a expression2' \
        'expression1 -o expression2' '( expression )'; do
        if ! has_entry "$entry" <<<"$description"; then
            fail "no entry \"$entry\""
        fi
    done

    # Every syntax error message is listed under DIAGNOSTICS, %s shown as arg.
    local diagnostics format
    diagnostics=$(section DIAGNOSTICS)
    while IFS= read -r format; do
        # An internal guard: the parser never hands the evaluator a token
        # that is not an operator, so users cannot meet it.
        if [[ $format == "unknown binary operator" ]]; then
            continue
        fi
        if ! has_entry "${format//%s/arg}" <<<"$diagnostics"; then
            fail "message \"$format\" is not listed under DIAGNOSTICS"
        fi
    done < <(cat "$COND_SOURCE_DIR"/src/*/*.cpp | grep -oE 'parse_failure\("[^"]*"' |
        sed 's/^parse_failure("//; s/"$//' | sort -u)
    for format in 'write error' 'memory exhausted'; do
        if ! has_entry "$format" <<<"$diagnostics"; then
            fail "message \"$format\" is not listed under DIAGNOSTICS"
        fi
    done
}

# A transcript in the page is a line "$ command" followed by what the
# command writes on both streams, up to the next "$ " line or an empty line.
check_examples()
{
    local scratch
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' RETURN

    local -a commands=() outputs=()
    local line in_transcript=no
    while IFS= read -r line; do
        line=${line#"${line%%[![:space:]]*}"}
        if [[ $line == '$ '* ]]; then
            commands+=("${line#'$ '}")
            outputs+=("")
            in_transcript=yes
        elif [[ $in_transcript == yes && -n $line ]]; then
            local last=$((${#outputs[@]} - 1))
            outputs[last]+="$line"$'\n'
        else
            in_transcript=no
        fi
    done < <(render)

    if ((${#commands[@]} < 10)); then
        fail "only ${#commands[@]} transcripts found in the page"
    fi
    local i actual
    for i in "${!commands[@]}"; do
        actual=$(
            cd "$scratch"
            LC_ALL=C bash -c '
                cond() { (exec -a cond "$COND_PROGRAM" "$@"); }
                eval "$1"' transcript "${commands[i]}" 2>&1 || true
            echo x
        )
        actual=${actual%x}
        if [[ $actual != "${outputs[i]}" ]]; then
            fail "\$ ${commands[i]}"
            printf '  the page says:\n%s  the program says:\n%s' "${outputs[i]}" "$actual" >&2
        fi
    done
}

case ${1:-} in
lint) check_lint ;;
operators) check_operators ;;
examples) check_examples ;;
*)
    echo "usage: $0 lint|operators|examples" >&2
    exit 2
    ;;
esac

if ((failures > 0)); then
    exit 1
fi
