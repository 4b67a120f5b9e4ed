#!/usr/bin/env bash
# Checks of man/cond.1 against groff, mandoc and the program.
#   man_page_test.sh lint       groff renders the page without a warning
#   man_page_test.sh mandoc     mandoc -Tlint finds nothing to report
#                               (skipped, status 77, without mandoc)
#   man_page_test.sh operators  every operator that the page names is known
#                               to the program, and every operator that the
#                               program knows has its entry
#   man_page_test.sh examples   the shell transcripts in the page are true
#   man_page_test.sh layout     rendered as man renders it at MANWIDTH=80, no
#                               line is wider than 80 columns and no line is
#                               stretched to the margin
#   man_page_test.sh environment  ENVIRONMENT has an entry for every
#                               variable that the program reads
# Needs COND_SOURCE_DIR, and COND_PROGRAM for operators and examples.
set -euo pipefail
# Bytes are bytes, in the program's messages and in the script's patterns.
export LC_ALL=C

page="$COND_SOURCE_DIR/man/cond.1"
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

check_lint()
{
    local warnings
    warnings=$(LC_ALL=C groff -man -ww -z "$page" 2>&1 >/dev/null) || fail "groff exited with status $?"
    case $warnings in
    "") ;;
    *)
        fail "groff -man -ww -z warns:"
        printf '%s\n' "$warnings" >&2
        ;;
    esac
}

check_mandoc()
{
    if ! command -v mandoc >/dev/null; then
        echo "skipped: mandoc is not installed (Debian package mandoc)"
        exit 77
    fi
    local report status=0
    report=$(LC_ALL=C mandoc -Tlint "$page" 2>&1) || status=$?
    if ((status != 0)) || ! cmp -s <(printf '%s' "$report") /dev/null; then
        fail "mandoc -Tlint exited with status $status and reports:"
        printf '%s\n' "$report" >&2
    fi
}

# run_cond ARG...: runs the program; sets status, and message to all that it
# wrote on standard error.
status=0
message=""
run_cond()
{
    status=0
    (exec -a cond "$COND_PROGRAM" "$@") >/dev/null 2>"$scratch/err" </dev/null || status=$?
    message=""
    IFS= read -r -d "" message <"$scratch/err" || true
}

# Two arguments "-C x" give this message exactly when -C is no unary operator.
is_unary_op()
{
    run_cond "$1" x
    case $message in
    "cond: $1: unary operator expected"$'\n') return 1 ;;
    esac
}

# Three arguments "x OP y" give this message exactly when OP is neither a
# binary operator nor one of the connectives -a and -o.
is_binary_op_or_connective()
{
    run_cond x "$1" y
    case $message in
    "cond: $1: binary operator expected"$'\n') return 1 ;;
    esac
}

check_operators()
{
    local description page_text
    description=$(section DESCRIPTION)
    page_text=$(render)

    # What the page names: the tags of its unary and binary entries.
    local -a unary_tags binary_tags
    mapfile -t unary_tags < <(grep -oE '^ {7}-[^ ] (file|string|fd)( {2,}|$)' <<<"$description" |
        sed 's/^ *//; s/ .*//')
    mapfile -t binary_tags < <(grep -oE '^ {7}(string1|n1|file1) [^ ]+ (string2|n2|file2)( {2,}|$)' <<<"$description" |
        sed 's/^ *//; s/ *$//')
    if ((${#unary_tags[@]} < 10 || ${#binary_tags[@]} < 5)); then
        fail "the page's operator entries were not found: ${unary_tags[*]} / ${binary_tags[*]}"
        return
    fi

    # Every operator named is known: none is turned away as unknown, and each
    # comparison gives a plain true or false.
    local op tag left
    for op in "${unary_tags[@]}"; do
        case $op in
        # The length form of an integer operand, not a unary test.
        -l)
            run_cond -l abc -eq 3
            ((status == 0)) || fail "cond -l abc -eq 3 exited with $status: $message"
            ;;
        *) is_unary_op "$op" || fail "the page describes $op, which the program does not know" ;;
        esac
    done
    for tag in "${binary_tags[@]}"; do
        read -r left op _ <<<"$tag"
        case $left in
        n1) run_cond 1 "$op" 2 ;;
        file1) run_cond / "$op" / ;;
        *) run_cond a "$op" b ;;
        esac
        if ((status > 1)) || ((${#message} > 0)); then
            fail "the page describes $tag; the program answers $status: $message"
        fi
    done

    # Every operator known has its entry. A unary operator is a dash and one
    # byte, so each of them is asked about. Binary operators are asked about
    # in the shapes that they take in this language: one or two symbol
    # characters, or a dash and a letter, or a dash and two small letters.
    local byte hex char entry found
    for ((byte = 1; byte < 256; byte++)); do
        printf -v hex %02x "$byte"
        printf -v char %b "\\x$hex"
        op=-$char
        is_unary_op "$op" || continue
        if has_entry "$op file" <<<"$description" || has_entry "$op string" <<<"$description" ||
            has_entry "$op fd" <<<"$description"; then
            continue
        fi
        # Tokens that the parser accepts but that test nothing are described
        # under their own heading instead of an entry, with the parser.
        if grep -E '^ +The tokens ' <<<"$page_text" | sed 's/$/ /' | grep -qF -- " $op "; then
            continue
        fi
        fail "unary operator $op has no entry"
    done
    local -a candidates=()
    local first second
    for first in '!' '<' '=' '>' '~' '&' '|' '%' '^'; do
        candidates+=("$first")
        for second in '!' '<' '=' '>' '~' '&' '|' '%' '^'; do
            candidates+=("$first$second")
        done
    done
    for first in {a..z} {A..Z}; do
        candidates+=("-$first")
    done
    for first in {a..z}; do
        for second in {a..z}; do
            candidates+=("-$first$second")
        done
    done
    for op in "${candidates[@]}"; do
        is_binary_op_or_connective "$op" || continue
        found=no
        for entry in "string1 $op string2" "n1 $op n2" "file1 $op file2" \
            "expression1 $op expression2"; do
            if has_entry "$entry" <<<"$description"; then
                found=yes
            fi
        done
        case $found in
        no) fail "binary operator $op has no entry" ;;
        esac
    done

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
        case $format in
        # An internal guard: the parser never hands the evaluator a token
        # that is not an operator, so users cannot meet it.
        "unknown binary operator") continue ;;
        esac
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
    local -a commands=() outputs=()
    local line in_transcript=no last
    while IFS= read -r line; do
        line=${line#"${line%%[![:space:]]*}"}
        case $line in
        '$ '*)
            commands+=("${line#'$ '}")
            outputs+=("")
            in_transcript=yes
            ;;
        "") in_transcript=no ;;
        *)
            case $in_transcript in
            yes)
                last=$((${#outputs[@]} - 1))
                outputs[last]+="$line"$'\n'
                ;;
            esac
            ;;
        esac
    done < <(render)

    if ((${#commands[@]} < 10)); then
        fail "only ${#commands[@]} transcripts found in the page"
    fi
    local i actual
    mkdir "$scratch/examples"
    for i in "${!commands[@]}"; do
        actual=$(
            cd "$scratch/examples"
            LC_ALL=C bash -c '
                cond() { (exec -a cond "$COND_PROGRAM" "$@"); }
                eval "$1"' transcript "${commands[i]}" 2>&1 || true
            echo x
        )
        actual=${actual%x}
        case $actual in
        "${outputs[i]}") ;;
        *)
            fail "\$ ${commands[i]}"
            printf '  the page says:\n%s  the program says:\n%s' "${outputs[i]}" "$actual" >&2
            ;;
        esac
    done
}

# At MANWIDTH=80 man-db leaves groff at its default line length (78 columns
# for a terminal), so the page is rendered with it.
render_at_width_80()
{
    LC_ALL=C groff -man -Tascii -P-cbou "$page"
}

check_layout()
{
    local line number=0 wide=0 stretched=0 body
    while IFS= read -r line; do
        number=$((number + 1))
        if ((${#line} > 80)); then
            fail "line $number has ${#line} columns: $line"
            wide=$((wide + 1))
        fi
        # Header and footer lines are spread across the width on purpose.
        case $line in
        "COND(1) "* | "cond 1.0.0 "*) continue ;;
        esac
        # The text after a tag starts at the entry's indentation, so the gap
        # after the first word of an indented line is alignment.
        body=$line
        case $body in
        " "*)
            body=${body#"${body%%[! ]*}"}
            body=${body#*[! ]}
            body=${body#"${body%%[ ]*}"}
            body=${body#"${body%%[! ]*}"}
            ;;
        esac
        if grep -qE '[^ ]   +[^ ]' <<<"$body"; then
            fail "line $number is stretched: $line"
            stretched=$((stretched + 1))
        fi
    done < <(render_at_width_80)
    if ((number < 100)); then
        fail "the rendered page has only $number lines"
    fi
    printf '%d lines, %d wider than 80 columns, %d stretched\n' "$number" "$wide" "$stretched"
}

# The variables that the program's locale comes from (setlocale with an empty
# name) and that the C library consults for the text after "write error".
check_environment()
{
    local environment variable
    environment=$(section ENVIRONMENT)
    for variable in LC_ALL LC_CTYPE LC_MESSAGES LANG LANGUAGE; do
        # A tag as long as the indentation is followed by one blank only.
        if ! grep -qE "^ {7}$variable( |\$)" <<<"$environment"; then
            fail "ENVIRONMENT has no entry for $variable"
        fi
    done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case ${1:-} in
lint) check_lint ;;
mandoc) check_mandoc ;;
operators) check_operators ;;
examples) check_examples ;;
layout) check_layout ;;
environment) check_environment ;;
*)
    echo "usage: $0 lint|mandoc|operators|examples|layout|environment" >&2
    exit 2
    ;;
esac

if ((failures > 0)); then
    exit 1
fi
