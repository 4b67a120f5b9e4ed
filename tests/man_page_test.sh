#!/usr/bin/env bash
# Checks of man/cond.1 against groff, mandoc and the program.
#   man_page_test.sh lint       groff renders the page without a warning
#   man_page_test.sh mandoc     mandoc -Tlint finds nothing to report
#                               (skipped, status 77, without mandoc)
#   man_page_test.sh operators  every operator that the page names is known
#                               to the program, and every operator that the
#                               program knows has its entry
#   man_page_test.sh examples   the shell transcripts in the page are true
#   man_page_test.sh statements what the page's prose says of the program is
#                               true of it, each claim beside the words that
#                               make it
#   man_page_test.sh layout     as man shows it at MANWIDTH=80: at most 250
#                               lines, none wider than 80 columns, none
#                               stretched to the margin, none ending in a
#                               broken word
#   man_page_test.sh environment  ENVIRONMENT has an entry for every
#                               variable that the program reads
# Needs COND_SOURCE_DIR, and for operators, examples and statements
# COND_PROGRAM and COND_PROGRAM_ON_GLIBC (1 when the program is built on
# glibc, 0 otherwise: where the C library decides, the page says what each
# one does).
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
# overstriking. The page's own characters (an accented letter, a dash) come
# out in UTF-8, as a terminal shows them.
render()
{
    groff -man -Tutf8 -rLL=200n -P-cbou "$page"
}

# The page as man-db shows it at MANWIDTH=80: groff's default line length
# for a terminal (78 columns), runs of empty lines squeezed to one.
render_as_man()
{
    groff -man -Tutf8 -P-cbou "$page" | cat -s
}

# The lines of one top-level section of the rendered page.
section()
{
    render | awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name) ; next } inside'
}

# The tags of the entries in the text on stdin, one per line: the text of a
# line indented by exactly seven columns, up to two blanks or the end.
entry_tags()
{
    local line
    while IFS= read -r line; do
        case $line in
        "       "[!\ ]*)
            line=${line:7}
            printf '%s\n' "${line%%  *}"
            ;;
        esac
    done
}

# has_tag TAG: true if TAG is one of the entries' tags in the array tags.
has_tag()
{
    local tag
    for tag in "${tags[@]}"; do
        case $tag in
        "$1") return 0 ;;
        esac
    done
    return 1
}

check_lint()
{
    local warnings device
    for device in ps utf8; do
        warnings=$(groff -man -T"$device" -ww -z "$page" 2>&1 >/dev/null) ||
            fail "groff -T$device exited with status $?"
        case $warnings in
        "") ;;
        *)
            fail "groff -man -T$device -ww -z warns:"
            printf '%s\n' "$warnings" >&2
            ;;
        esac
    done
}

check_mandoc()
{
    if ! command -v mandoc >/dev/null; then
        echo "skipped: mandoc is not installed (Debian package mandoc)"
        exit 77
    fi
    local report status=0
    report=$(mandoc -Tlint "$page" 2>&1) || status=$?
    if ((status != 0)) || ! cmp -s <(printf '%s' "$report") /dev/null; then
        fail "mandoc -Tlint exited with status $status and reports:"
        printf '%s\n' "$report" >&2
    fi
}

# run_cond ARG...: runs the program as "cond" with exactly these arguments,
# with the locale variables of the array run_env alone (none when it is
# empty), standard input /dev/null; sets status, message to all that it wrote
# on standard error, and output to all that it wrote on standard output.
# With failing_close set to an error number, the program's close of standard
# output fails with it (through the helper that COND_FAILING_CLOSE names).
run_env=()
failing_close=""
worker=""

status=0
message=""
output=""
run_cond()
{
    status=0
    (
        # The shell itself warns about a locale that is not installed.
        {
            unset LC_ALL LC_CTYPE LC_MESSAGES LC_COLLATE LC_NUMERIC LANG LANGUAGE
            if ((${#run_env[@]} > 0)); then
                export "${run_env[@]}"
            fi
        } 2>/dev/null
        case $failing_close in
        "") exec -a cond "$COND_PROGRAM" "$@" >"$scratch/out$worker" 2>"$scratch/err$worker" </dev/null ;;
        *)
            exec "$COND_FAILING_CLOSE" "$failing_close" "$COND_PROGRAM" cond "$@" \
                >"$scratch/out$worker" 2>"$scratch/err$worker" </dev/null
            ;;
        esac
    ) || status=$?
    message=""
    output=""
    IFS= read -r -d "" message <"$scratch/err$worker" || true
    IFS= read -r -d "" output <"$scratch/out$worker" || true
}

# The program's answers to many argument lists, asked in parallel: each of
# the workers runs the program directly (no subshell, no renaming) on the
# lists whose index it owns and writes the index of each list that the
# predicate accepts. Usage: probe_in_parallel PREDICATE, with the lists in the
# arrays probe_first and probe_second (two arguments each, or one with the
# same "x" before and "y" after it) and the result in the array accepted.
workers=6
probe_in_parallel()
{
    local predicate=$1 k i
    for ((k = 0; k < workers; k++)); do
        (
            local err=$scratch/probe-err.$k got
            for ((i = k; i < ${#probe_first[@]}; i += workers)); do
                case $predicate in
                unary_known)
                    "$COND_PROGRAM" "${probe_first[i]}" x 2>"$err" >/dev/null </dev/null || true
                    IFS= read -r -d "" got <"$err" || true
                    case $got in
                    "$COND_PROGRAM: ${probe_first[i]}: unary operator expected"$'\n') ;;
                    *) echo "$i" ;;
                    esac
                    ;;
                binary_known)
                    "$COND_PROGRAM" x "${probe_first[i]}" y 2>"$err" >/dev/null </dev/null || true
                    IFS= read -r -d "" got <"$err" || true
                    case $got in
                    "$COND_PROGRAM: ${probe_first[i]}: binary operator expected"$'\n') ;;
                    *) echo "$i" ;;
                    esac
                    ;;
                esac
            done
        ) >"$scratch/probe.$k" &
    done
    wait
    mapfile -t accepted < <(cat "$scratch"/probe.[0-9]* | sort -n)
    rm -f "$scratch"/probe.* "$scratch"/probe-err.*
}

check_operators()
{
    local -a tags
    mapfile -t tags < <(section DESCRIPTION | entry_tags)

    # What the page names: the tags of its unary and binary entries.
    local -a unary_tags=() binary_tags=()
    local tag
    for tag in "${tags[@]}"; do
        case $tag in
        -?" file" | -?" string" | -?" fd") unary_tags+=("$tag") ;;
        string1" "*" "string2 | n1" "*" "n2 | file1" "*" "file2 | expr1" "*" "expr2)
            binary_tags+=("$tag")
            ;;
        esac
    done
    if ((${#unary_tags[@]} < 10 || ${#binary_tags[@]} < 5)); then
        fail "the page's operator entries were not found: ${unary_tags[*]} / ${binary_tags[*]}"
        return
    fi

    # Every operator named is known: none is turned away as unknown, and each
    # comparison gives a plain true or false.
    local op left
    for tag in "${unary_tags[@]}"; do
        op=${tag%% *}
        case $op in
        # The length form of an integer operand, not a unary test.
        -l)
            run_cond -l abc -eq 3
            ((status == 0)) || fail "cond -l abc -eq 3 exited with $status: $message"
            ;;
        *)
            run_cond "$op" x
            case $message in
            "cond: $op: unary operator expected"$'\n')
                fail "the page describes $op, which the program does not know"
                ;;
            esac
            ;;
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

    # Tokens that the parser accepts but that test nothing are named in the
    # sentence of CAVEATS that says so, instead of an entry.
    local untested
    untested=$(section CAVEATS | tr '\n' ' ' | tr -s ' ' | tr '.' '\n' | grep -F 'test nothing' || true)

    # Every operator known has its entry. A unary operator is a dash and one
    # byte, so each of them is asked about.
    local byte hex char i
    probe_first=()
    for ((byte = 1; byte < 256; byte++)); do
        printf -v hex %02x "$byte"
        printf -v char %b "\\x$hex"
        probe_first+=("-$char")
    done
    probe_in_parallel unary_known
    for i in "${accepted[@]}"; do
        op=${probe_first[i]}
        if has_tag "$op file" || has_tag "$op string" || has_tag "$op fd"; then
            continue
        fi
        case " $untested " in
        *" $op "*) continue ;;
        esac
        fail "unary operator $op has no entry"
    done
    # Binary operators are asked about in the shapes that they take in this
    # language: one or two symbol characters, or a dash and a letter, or a
    # dash and two small letters.
    local first second
    probe_first=()
    for first in '!' '<' '=' '>' '~' '&' '|' '%' '^'; do
        probe_first+=("$first")
        for second in '!' '<' '=' '>' '~' '&' '|' '%' '^'; do
            probe_first+=("$first$second")
        done
    done
    for first in {a..z} {A..Z}; do
        probe_first+=("-$first")
    done
    for first in {a..z}; do
        for second in {a..z}; do
            probe_first+=("-$first$second")
        done
    done
    probe_in_parallel binary_known
    if ((${#accepted[@]} < 13)); then
        fail "only ${#accepted[@]} binary operators and connectives found: the probe is broken"
    fi
    for i in "${accepted[@]}"; do
        op=${probe_first[i]}
        if ! has_tag "string1 $op string2" && ! has_tag "n1 $op n2" &&
            ! has_tag "file1 $op file2" && ! has_tag "expr1 $op expr2"; then
            fail "binary operator $op has no entry"
        fi
    done

    for tag in 'string' '-l string' '! expr' 'expr1 -a expr2' 'expr1 -o expr2' '( expr )'; do
        has_tag "$tag" || fail "no entry \"$tag\""
    done

    # Every syntax error message is listed under DIAGNOSTICS, %s shown as arg.
    mapfile -t tags < <(section DIAGNOSTICS | entry_tags)
    local format
    while IFS= read -r format; do
        case $format in
        # An internal guard: the parser never hands the evaluator a token
        # that is not an operator, so users cannot meet it.
        "unknown binary operator") continue ;;
        esac
        has_tag "${format//%s/arg}" || fail "message \"$format\" is not listed under DIAGNOSTICS"
    done < <(cat "$COND_SOURCE_DIR"/src/*/*.cpp | grep -oE 'parse_failure\("[^"]*"' |
        sed 's/^parse_failure("//; s/"$//' | sort -u)
    for format in 'write error' 'memory exhausted'; do
        has_tag "$format" || fail "message \"$format\" is not listed under DIAGNOSTICS"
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
            bash -c '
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

# The page's prose, one line, blanks squeezed, for looking up its words.
prose=""

# page_says WORDS: a failure unless the rendered page says WORDS.
page_says()
{
    case $prose in
    *"$1"*) ;;
    *) fail "the page no longer says: $1" ;;
    esac
}

# claim WORDS STATUS MESSAGE ARG...: the page says WORDS, and the program,
# run as "cond" with exactly the arguments ARG... and the locale variables of
# run_env, exits with STATUS, writes MESSAGE and a newline on standard error
# (nothing when MESSAGE is empty), and nothing on standard output.
claim()
{
    local words=$1 want_status=$2 want_message=$3
    shift 3
    page_says "$words"
    case $want_message in
    ?*) want_message+=$'\n' ;;
    esac
    run_cond "$@"
    case $message in
    "$want_message")
        if ((status == want_status && ${#output} == 0)); then
            return 0
        fi
        ;;
    esac
    fail "\"$words\": with ${run_env[*]:-no locale variable}, cond$(printf ' [%s]' "$@")" \
        "exits with $status, writes [$message] and [$output];" \
        "the page wants $want_status and [$want_message]"
}

# The same for a run with standard output closed, which writes nothing.
claim_closed_output()
{
    page_says "$1"
    status=0
    (exec -a cond "$COND_PROGRAM" x) >&- 2>"$scratch/err$worker" </dev/null || status=$?
    if ((status != 0)) || ! cmp -s "$scratch/err$worker" /dev/null; then
        fail "\"$1\": with standard output closed, cond x exits with $status"
    fi
}

# The page's statements on a close of standard output that fails (EIO, 5).
claim_write_errors()
{
    failing_close=5
    run_cond x
    case $status:$message in
    77:*seccomp*)
        echo "not checked here: a close that fails (${message%$'\n'})"
        failing_close=""
        return
        ;;
    esac
    local english german
    case $COND_PROGRAM_ON_GLIBC in
    1) english='Input/output error' german='Eingabe-/Ausgabefehler' ;;
    0) english='I/O error' german='I/O error' ;;
    esac
    local words='a standard stream that could not be closed without loss (0 or 1 then become 2)'
    claim "$words" 2 "cond: write error: $english" x
    claim "$words" 2 "cond: write error: $english" ''
    claim "Standard output could not be closed (one closed from the start is no error); the system's text may follow" \
        2 "cond: write error: $english" -n x
    run_env=(LANGUAGE=de LC_ALL=C.UTF-8)
    case $COND_PROGRAM_ON_GLIBC in
    1)
        if ! { : </usr/share/locale/de/LC_MESSAGES/libc.mo; } 2>/dev/null; then
            echo "not checked here: no German texts of the C library (package libc-l10n)"
        else
            claim 'LANGUAGE=de with C.UTF-8 gives write error: Eingabe-/Ausgabefehler' \
                2 "cond: write error: $german" x
        fi
        ;;
    0) claim 'musl never translates' 2 "cond: write error: $german" x ;;
    esac
    run_env=(LC_ALL=C)
    failing_close=""
}

# Each diagnostic begins with the program's name exactly as it was started.
claim_program_name()
{
    page_says "$1"
    local name
    for name in ./build/cond /usr/local/bin/cond "" 'a name: with blanks'; do
        status=0
        (exec -a "$name" "$COND_PROGRAM" x y) >/dev/null 2>"$scratch/err$worker" </dev/null || status=$?
        if ((status != 2)) ||
            ! cmp -s "$scratch/err$worker" <(printf '%s: missing argument after `y'"'"'\n' "$name"); then
            fail "\"$1\": started as [$name], cond x y exits with $status and writes" \
                "[$(cat "$scratch/err$worker")]"
        fi
    done
}

# The groups of statements run at once, each in a worker of its own with its
# own scratch files; each counts its own failures and hands them back as its
# exit status, which it writes to a file of its own as it exits, and they add
# up here once all have ended. Not through wait by process id: bash forgets a
# finished worker's status when a later child happens to get the same id.
# shellcheck disable=SC2030,SC2031
check_statements()
{
    case ${COND_PROGRAM_ON_GLIBC:-} in
    0 | 1) ;;
    *)
        fail "COND_PROGRAM_ON_GLIBC must be 1 or 0"
        return
        ;;
    esac
    prose=$(render | tr '\n' ' ' | tr -s ' ')
    local -a groups=("statements_description" "statements_files" "statements_locale"
        "statements_caveats" "statements_file_operators" "statements_safe_forms 0 3" "statements_safe_forms 4 6"
        "statements_safe_forms 7 9")
    local -a group_words
    local k
    for k in "${!groups[@]}"; do
        read -r -a group_words <<<"${groups[k]}"
        (
            # Also when set -e ends the worker early.
            status_file=$scratch/group.$k.status
            trap 'echo "$?" >"$status_file"' EXIT
            worker=.$k
            failures=0
            run_env=(LC_ALL=C)
            "${group_words[@]}"
            exit $((failures > 100 ? 100 : failures))
        ) >"$scratch/group.$k" 2>&1 &
    done
    wait
    local group_status
    for k in "${!groups[@]}"; do
        cat "$scratch/group.$k" >&2
        if ! { read -r group_status <"$scratch/group.$k.status"; } 2>/dev/null; then
            fail "the worker of ${groups[k]} ended without an exit status"
            continue
        fi
        failures=$((failures + group_status))
    done
}

statements_description()
{
    # DESCRIPTION, the opening paragraph.
    claim 'There are no options: --help is a string' 0 '' --help
    claim '-ntx, !x and (x are strings' 2 'cond: -ntx: binary operator expected' x -ntx y
    claim '-ntx, !x and (x are strings' 2 "cond: missing argument after \`y'" '!x' y
    claim '-ntx, !x and (x are strings' 2 'cond: y: binary operator expected' '(x' y ')'
    claim 'cond -n is true' 0 '' -n
    claim 'cond ! = x compares ! with x' 1 '' '!' = x
    claim 'cond ! = x compares ! with x' 0 '' '!' = '!'

    # The paragraphs after the list.
    claim '(cond a == a is a syntax error, status 2, not false)' 2 'cond: ==: binary operator expected' \
        a == a
    claim '==, < and > are plain strings' 2 'cond: <: binary operator expected' a '<' b
    claim '==, < and > are plain strings' 2 'cond: >: binary operator expected' a '>' b
    claim 'cond -n -n is true' 0 '' -n -n
    claim '010 is ten' 0 '' 010 -eq 10
    local operand
    for operand in 1.0 0x10 '' + - ' ' '1 2' 1e3 $'1\n'; do
        claim '1.0, 0x10 and the empty string are invalid' 2 \
            "cond: invalid integer \`${operand//$'\n'/\\n}'" "$operand" -eq 1
    done
    claim 'in the C locale space and tab, never a newline' 0 '' $' \t+7 \t' -eq 7
    claim 'in the C locale space and tab, never a newline' 0 '' ' -0 ' -eq 0
    claim 'Integers have any number of digits and compare exactly' 0 '' \
        100000000000000000000000000000 -gt 99999999999999999999999999999
    claim 'Integers have any number of digits and compare exactly' 1 '' \
        -100000000000000000000000000000 -gt -99999999999999999999999999999
    claim 'An integer, also the operand of -t,' 2 "cond: invalid integer \`1.5'" -t 1.5
    claim 'An integer, also the operand of -t,' 1 '' -t ' +7 '
    for operand in -1 2147483648 100000000000000000000000000000 99; do
        claim 'is false for a descriptor that is negative, beyond int or not open' 1 '' -t "$operand"
    done
    claim 'A -l on the left starts a term of four arguments' 2 'cond: abc: binary operator expected' \
        -l abc -eq
    claim 'A -l on the left starts a term of four arguments' 0 '' x -a -l abc -eq 3
    claim 'one on the right needs a string after it (cond 5 -eq -l is an invalid integer)' 2 \
        "cond: invalid integer \`-l'" 5 -eq -l
    claim 'one on the right needs a string after it' 0 '' 3 -eq -l abc
    claim 'An integer operand: the length of string in bytes' 0 '' -l ab -eq -l cd
    claim 'the length of string in bytes' 0 '' -l "$(printf '\303\251')" -eq 2
    claim '= and != ignore it and compare the string itself' 0 '' -l abc = abc
    claim '= and != ignore it and compare the string itself' 0 '' -l abc != 3
    for operand in -nt -ot -ef; do
        claim '-nt, -ot and -ef refuse it' 2 "cond: $operand does not accept -l" -l / "$operand" /
        claim '-nt, -ot and -ef refuse it' 2 "cond: $operand does not accept -l" / "$operand" -l /
    done

}

statements_files()
{
    # The file tests, on files made for them.
    local files=$scratch/files
    mkdir "$files" "$files/dir" "$files/shut"
    : >"$files/empty"
    echo data >"$files/full"
    ln -s dir "$files/to-dir"
    ln -s full "$files/to-full"
    ln -s missing "$files/dangling"
    ln "$files/full" "$files/hard"
    cp "$files/full" "$files/copy"
    touch -d '2020-01-01 00:00:00.100' "$files/early"
    touch -d '2020-01-01 00:00:00.900' "$files/late"
    touch -d '2020-01-01 00:00:01' "$files/next"
    claim 'Every file test and comparison but -h and -L follows symbolic links' 0 '' -d "$files/to-dir"
    claim 'Every file test and comparison but -h and -L follows symbolic links' 0 '' -f "$files/to-full"
    claim 'Every file test and comparison but -h and -L follows symbolic links' 0 '' -s "$files/to-full"
    claim 'Every file test and comparison but -h and -L follows symbolic links' 1 '' -e "$files/dangling"
    claim 'Every file test and comparison but -h and -L follows symbolic links' 0 '' \
        "$files/to-full" -ef "$files/full"
    claim 'is a symbolic link (not followed)' 0 '' -h "$files/dangling"
    claim 'is a symbolic link (not followed)' 0 '' -L "$files/to-dir"
    claim 'is a symbolic link (not followed)' 1 '' -h "$files/dir"
    claim 'True if both are the same file (device and inode)' 0 '' "$files/hard" -ef "$files/full"
    claim 'True if both are the same file (device and inode)' 1 '' "$files/copy" -ef "$files/full"
    claim 'True if both are the same file (device and inode)' 1 '' "$files/missing" -ef "$files/missing"
    claim 'True if file has a size greater than zero' 1 '' -s "$files/empty"
    claim 'True if file has a size greater than zero' 0 '' -s "$files/full"
    claim 'makes a test false, silently' 1 '' -e "$files/missing/x"
    claim 'makes a test false, silently' 1 '' -f "$files/full/x"
    claim 'makes a test false, silently' 1 '' -r "$files/missing"
    claim 'Modification times count in whole seconds' 1 '' "$files/late" -nt "$files/early"
    claim 'Modification times count in whole seconds' 1 '' "$files/early" -ot "$files/late"
    claim 'Modification times count in whole seconds' 0 '' "$files/next" -nt "$files/late"
    claim 'or exists while file2 does not' 0 '' "$files/early" -nt "$files/missing"
    claim 'or exists while file2 does not' 1 '' "$files/missing" -nt "$files/early"
    claim 'or does not exist while file2 does' 0 '' "$files/missing" -ot "$files/early"
    claim 'or does not exist while file2 does' 1 '' "$files/early" -ot "$files/missing"
    claim 'or does not exist while file2 does' 1 '' "$files/missing" -ot "$files/missing"
    claim '... execute it, or search it if a directory' 0 '' -x "$files/dir"
    claim 'True if both are true (binds before -o)' 0 '' x -o '' -a ''
    claim 'True if both are true (binds before -o)' 0 '' '' -a x -o x
    claim 'Every term is evaluated' 2 'cond: -5: unary operator expected' x -o x -o -5 y
}

# claim_with_groups WORDS STATUS SETPRIV_OPTION... -- ARG...: as claim, for a
# run whose group IDs setpriv sets (root alone may), with no message.
claim_with_groups()
{
    local words=$1 want_status=$2
    shift 2
    local -a options=()
    while (($# > 0)); do
        case $1 in
        --)
            shift
            break
            ;;
        esac
        options+=("$1")
        shift
    done
    page_says "$words"
    status=0
    setpriv "${options[@]}" -- "$COND_PROGRAM" "$@" >"$scratch/out$worker" \
        2>"$scratch/err$worker" </dev/null || status=$?
    if ((status != want_status)) || ! cmp -s "$scratch/err$worker" /dev/null; then
        fail "\"$words\": with setpriv ${options[*]}, cond$(printf ' [%s]' "$@") exits with" \
            "$status, the page wants $want_status"
    fi
}

statements_file_operators()
{
    # Each file test of DESCRIPTION, true of a file made for it and false of
    # one that is not; -r, -w and -x as the effective IDs decide (root may
    # read and write any file, and execute one with an execute bit).
    local files=$scratch/operators
    mkdir "$files" "$files/sticky"
    : >"$files/plain"
    : >"$files/unreadable"
    chmod 000 "$files/unreadable"
    : >"$files/read-only"
    chmod 444 "$files/read-only"
    : >"$files/program"
    chmod 755 "$files/program"
    : >"$files/setgid"
    chmod 2644 "$files/setgid"
    : >"$files/setuid"
    chmod 4644 "$files/setuid"
    chmod 1777 "$files/sticky"
    mkfifo "$files/fifo"
    claim 'True if file exists' 0 '' -e "$files/plain"
    claim 'True if file exists' 1 '' -e "$files/missing"
    claim 'True if file is a regular file' 0 '' -f "$files/plain"
    claim 'True if file is a regular file' 1 '' -f "$files/fifo"
    claim 'True if file is a directory' 0 '' -d "$files/sticky"
    claim 'True if file is a directory' 1 '' -d "$files/plain"
    local block
    block=$(find /dev -maxdepth 2 -type b -print -quit 2>/dev/null || true)
    case $block in
    "") echo "not checked here: -b, on a block special file (none under /dev)" ;;
    *) claim 'True if file is a block special file' 0 '' -b "$block" ;;
    esac
    claim 'True if file is a block special file' 1 '' -b /dev/null
    claim 'True if file is a character special file' 0 '' -c /dev/null
    claim 'True if file is a character special file' 1 '' -c "$files/plain"
    claim 'True if file is a named pipe (FIFO)' 0 '' -p "$files/fifo"
    claim 'True if file is a named pipe (FIFO)' 1 '' -p "$files/plain"
    if command -v python3 >/dev/null; then
        python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
            "$files/socket"
        claim 'True if file is a socket' 0 '' -S "$files/socket"
    else
        echo "not checked here: -S, on a socket (no python3 to make one)"
    fi
    claim 'True if file is a socket' 1 '' -S "$files/fifo"
    claim 'True if file has its set-group-ID bit set' 0 '' -g "$files/setgid"
    claim 'True if file has its set-group-ID bit set' 1 '' -g "$files/setuid"
    claim 'True if file has its set-user-ID bit set' 0 '' -u "$files/setuid"
    claim 'True if file has its set-user-ID bit set' 1 '' -u "$files/setgid"
    claim 'True if file has its sticky bit set' 0 '' -k "$files/sticky"
    claim 'True if file has its sticky bit set' 1 '' -k "$files"
    claim 'True if file is owned by the effective user ID' 0 '' -O "$files/plain"
    claim 'True if file is owned by the effective user ID' 1 '' -O "$files/missing"
    claim 'True if file is owned by the effective group ID' 0 '' -G "$files/plain"
    claim 'True if file is owned by the effective group ID' 1 '' -G "$files/missing"
    local root=1
    case $(id -u) in 0) root=0 ;; esac
    case $root in
    0)
        : >"$files/not-mine"
        chown 65534 "$files/not-mine"
        claim 'True if file is owned by the effective user ID' 1 '' -O "$files/not-mine"
        claim 'True if the process may read file (effective IDs)' 0 '' -r "$files/unreadable"
        claim '... write it' 0 '' -w "$files/read-only"
        ;;
    *)
        claim 'True if file is owned by the effective user ID' 1 '' -O /
        claim 'True if the process may read file (effective IDs)' 1 '' -r "$files/unreadable"
        claim '... write it' 1 '' -w "$files/read-only"
        ;;
    esac
    claim 'True if the process may read file (effective IDs)' 0 '' -r "$files/read-only"
    claim '... write it' 0 '' -w "$files/plain"
    claim '... execute it, or search it if a directory' 0 '' -x "$files/program"
    claim '... execute it, or search it if a directory' 1 '' -x "$files/plain"

    # -G: the effective group only, not a supplementary one. Root sets the
    # groups with setpriv; an ordinary user takes a supplementary group of
    # its own, when it has one.
    local words='is owned by the effective group ID (supplementary groups do not count)'
    local group=4242
    case $root in
    0)
        if command -v setpriv >/dev/null; then
            chgrp "$group" "$files/plain"
            claim_with_groups "$words" 1 --groups="$group" -- -G "$files/plain"
            claim_with_groups "$words" 0 --regid="$group" --clear-groups -- -G "$files/plain"
        else
            echo "not checked here: -G with a supplementary group (no setpriv)"
        fi
        ;;
    *)
        local effective other
        effective=$(id -g)
        other=$(id -G | tr ' ' '\n' | grep -vxF "$effective" | head -n 1 || true)
        case $other in
        "") echo "not checked here: -G with a supplementary group (the user has none)" ;;
        *)
            chgrp "$other" "$files/plain"
            claim "$words" 1 '' -G "$files/plain"
            ;;
        esac
        ;;
    esac

    # How deep groups nest: as deep as the kernel takes the argument list,
    # each level a "(" and a ")" of two bytes and a pointer each, with room
    # kept for the environment and the program's path. The kernel takes no
    # more than 6 MiB whatever the stack limit (three quarters of 8 MiB),
    # which ARG_MAX does not say under an unlimited one.
    local most depth
    most=$(getconf ARG_MAX)
    if ((most > 6 << 20)); then
        most=$((6 << 20))
    fi
    depth=$(((most - 65536) / (2 * (2 + 8))))
    local -a deep=()
    local k
    for ((k = 0; k < depth; k++)); do
        deep+=('(')
    done
    deep+=(x -a y)
    for ((k = 0; k < depth; k++)); do
        deep+=(')')
    done
    local words="Groups nest as deep as the kernel's argument list allows"
    page_says "$words"
    run_cond "${deep[@]}"
    if ((status != 0)) || ((${#message} > 0 || ${#output} > 0)); then
        fail "\"$words\": $depth nested groups around x -a y exit with $status," \
            "writing [${message:0:200}]"
    fi
}

statements_locale()
{
    # EXIT STATUS, and "write error" with a close of standard output that
    # fails: the system's text, in the C library's words.
    claim 'The expression is false, or there is none' 1 ''
    claim_closed_output '(one closed from the start is no error)'
    claim_write_errors

    # ENVIRONMENT and the quoting in DIAGNOSTICS: which locale quotes an
    # accented letter as the letter and which as octal escapes.
    local letter letter_escaped
    letter=$(printf '\303\251')
    letter_escaped='\303\251'
    local all='The locale for every category, when set and not empty'
    local ctype='Character classes, unless LC_ALL is set'
    local lang='Every category that no other variable sets'
    # The variables, how the letter comes out, and the words that say so.
    local -a rows=(
        "LC_ALL=C.UTF-8"                   "$letter"         "$all"
        "LC_ALL=C.UTF-8 LC_CTYPE=C LANG=C" "$letter"         "$all"
        "LC_ALL=C LC_CTYPE=C.UTF-8"        "$letter_escaped" "$all"
        "LC_ALL= LC_CTYPE=C.UTF-8"         "$letter"         "$all"
        "LC_CTYPE=C.UTF-8 LANG=C"          "$letter"         "$ctype"
        "LC_CTYPE=C LANG=C.UTF-8"          "$letter_escaped" "$ctype"
        "LANG=C.UTF-8"                     "$letter"         "$lang"
        "LANG=C.UTF-8 LC_MESSAGES=C"       "$letter"         "$lang"
    )
    local i
    for ((i = 0; i < ${#rows[@]}; i += 3)); do
        read -r -a run_env <<<"${rows[i]}"
        claim "${rows[i + 2]}" 2 "cond: invalid integer \`${rows[i + 1]}'" "$letter" -eq 1
    done
    # Where no variable names a locale that is installed, the C library's own.
    local own
    case $COND_PROGRAM_ON_GLIBC in
    1) own=$letter_escaped ;;
    0) own=$letter ;;
    esac
    for run_env in "" "LC_ALL=xx_XX.UTF-8" "LANG=xx_XX"; do
        read -r -a run_env <<<"$run_env"
        claim 'glibc starts in the C locale, musl in C.UTF-8' 2 "cond: invalid integer \`$own'" \
            "$letter" -eq 1
    done
    run_env=(LC_ALL=C)

    # DIAGNOSTICS.
    claim_program_name 'The program name as started'
    local quoted_input=$'a\\b\'\a\b\t\n\v\f\r\001\177\303\251`"z'
    claim 'with a backslash before \ and' 2 \
        "cond: invalid integer \`a\\\\b\\'\\a\\b\\t\\n\\v\\f\\r\\001\\177\\303\\251\`\"z'" \
        "$quoted_input" -eq 1
    claim 'The other three show arg byte for byte' 2 $'cond: a\nb: binary operator expected' \
        x $'a\nb' y
    claim 'The other three show arg byte for byte' 2 $'cond: \')\' expected, found \e[31m' \
        '(' x $'\e[31m' b c ')'
    claim 'The expression ended early, or two arguments do not form one' 2 \
        "cond: missing argument after \`-a'" x -a
    claim 'arg is the last argument' 2 "cond: missing argument after \`-o'" x -a y -o
    claim 'the first argument not read' 2 "cond: extra argument \`b'" a b c d e
    claim 'of two, the left is named' 2 "cond: invalid integer \`a'" a -lt b
    claim 'A group ends at arg or at the end of the arguments' 2 "cond: ')' expected" x -a '(' y
    claim 'A group ends at arg or at the end of the arguments' 2 "cond: ')' expected, found b" \
        '(' a b c d ')'

}

statements_caveats()
{
    # CAVEATS: the rules by count.
    claim 'One: true if not empty' 1 '' ''
    local one
    for one in '!' '(' ')' -a -o -z -t -N '-l'; do
        claim 'One: true if not empty' 0 '' "$one"
    done
    claim 'Two: ! negates the other as a string' 0 '' '!' ''
    claim 'Two: ! negates the other as a string' 1 '' '!' '!'
    claim 'Two: ! negates the other as a string' 1 '' '!' -z
    claim 'a unary operator tests it' 0 '' -z ''
    claim 'anything else is an error' 2 "cond: missing argument after \`x'" - x
    claim 'anything else is an error' 2 'cond: -l: unary operator expected' -l x
    claim 'Three: a binary operator in the middle compares' 1 '' '(' = ')'
    claim 'then ! negates the other two' 1 '' '!' -z ''
    claim '( x ) is x' 1 '' '(' '' ')'
    claim '( x ) is x' 0 '' '(' -z ')'
    claim '-a or -o in the middle combines' 1 '' x -a ''
    claim '-a or -o in the middle combines' 0 '' '' -o x
    claim 'Four: ! negates the other three' 0 '' '!' x -a ''
    claim '( x y ) reads x y' 0 '' '(' -z '' ')'
    claim '( x y ) reads x y' 2 "cond: missing argument after \`)'" '(' x y ')'
    claim 'where a ! negates only the next term' 1 '' '!' x -a '' -a y
    claim 'where a ! negates only the next term' 0 '' '!' '' -a x -a y
    claim 'A group holds the arguments up to the first ) among the second to fifth after its (' 0 '' \
        '(' '(' x -a y ')' ')'
    claim '-N and -o where a test belongs test nothing and are no operators' 2 \
        "cond: extra argument \`-N'" -N x
    claim "(cond -o x: status 2, extra argument \`-o')" 2 "cond: extra argument \`-o'" -o x
    claim 'or after a lone !, they end it unread' 2 "cond: extra argument \`-o'" '!' -o x
    claim 'such an -o is a false test before an -o' 0 '' -o -o x
    claim 'such an -o is a false test before an -o' 1 '' x -a -o -o ''
    claim 'and an -N ends the expression' 2 "cond: extra argument \`-N'" x -a -N y
    claim 'and an -N ends the expression' 2 "cond: ')' expected, found -N" x -a '(' x -a -N ')'
}

# statements_safe_forms FIRST LAST: the forms that are safe whatever the
# values, and their negations, with the values FIRST to LAST as a.
statements_safe_forms()
{
    # The page's words hold shell variables, unexpanded.
    # shellcheck disable=SC2016
    local alone='Safe whatever the values are: cond "$a",' tested='cond -n "$a",' \
        compared='cond "$a" = "$b"'
    local a b want i
    local -a values=('!' '(' ')' '=' -a -o -n -l '' x)
    for ((i = $1; i <= $2; i++)); do
        a=${values[i]}
        want=1
        case $a in ?*) want=0 ;; esac
        claim "$alone" "$want" '' "$a"
        claim "$tested" "$want" '' -n "$a"
        claim 'and each after a !' $((1 - want)) '' '!' -n "$a"
        claim 'and each after a !' $((1 - want)) '' '!' "$a"
        for b in "${values[@]}"; do
            want=1
            case $a in "$b") want=0 ;; esac
            claim "$compared" "$want" '' "$a" = "$b"
            claim 'and each after a !' $((1 - want)) '' '!' "$a" = "$b"
        done
    done
}

check_layout()
{
    # Columns, not bytes: the page has a few characters of two or three.
    local LC_ALL=C.UTF-8
    local line number=0 body
    while IFS= read -r line; do
        number=$((number + 1))
        if ((${#line} > 80)); then
            fail "line $number has ${#line} columns: $line"
        fi
        # A word broken by hyphenation, or at a hyphen of its own, cannot be
        # found by searching for it in a pager.
        case $line in
        *‐) fail "line $number ends in a hyphenation break: $line" ;;
        *[[:alnum:]]-) fail "line $number breaks a word at its hyphen: $line" ;;
        esac
        # Header and footer lines are spread across the width on purpose.
        case $line in
        "COND(1) "* | "cond 1.0.0 "*) continue ;;
        esac
        # The text after a tag starts at the entry's indentation, so the gap
        # after the tag of an indented line is alignment. A tag is one word,
        # or the words of an operator form up to the gap.
        body=$line
        case $body in
        " "*)
            body=${body#"${body%%[! ]*}"}
            case $body in
            *"  "*) body=${body#*"  "} ;;
            esac
            body=${body#"${body%%[! ]*}"}
            ;;
        esac
        case $body in
        *[!\ ]"   "*[!\ ]*) fail "line $number is stretched: $line" ;;
        esac
    done < <(render_as_man)
    if ((number > 250)); then
        fail "the page is $number lines long at MANWIDTH=80; at most 250 are read in five minutes"
    fi
    if ((number < 100)); then
        fail "the rendered page has only $number lines"
    fi
    # Where man-db is installed, it shows the page as counted here.
    if command -v man >/dev/null && man --version 2>/dev/null | grep -q '^man '; then
        if ! cmp -s <(env -u MANOPT -u MANROFFOPT -u MANROFFSEQ -u MANSECT MANWIDTH=80 \
            man -l "$page" 2>/dev/null) <(render_as_man); then
            fail "man -l shows the page otherwise than it is counted here"
        fi
    fi
    printf '%d lines\n' "$number"
}

# The variables that the program's locale comes from (setlocale with an empty
# name) and that the C library consults for the text after "write error".
check_environment()
{
    local -a tags
    mapfile -t tags < <(section ENVIRONMENT | entry_tags)
    local variable
    for variable in LC_ALL LC_CTYPE LC_MESSAGES LANG LANGUAGE; do
        has_tag "$variable" || fail "ENVIRONMENT has no entry for $variable"
    done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case ${1:-} in
lint) check_lint ;;
mandoc) check_mandoc ;;
operators) check_operators ;;
examples) check_examples ;;
statements) check_statements ;;
layout) check_layout ;;
environment) check_environment ;;
*)
    echo "usage: $0 lint|mandoc|operators|examples|statements|layout|environment" >&2
    exit 2
    ;;
esac

if ((failures > 0)); then
    exit 1
fi
