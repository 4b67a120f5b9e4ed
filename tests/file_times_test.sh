#!/usr/bin/env bash
# File times and sizes beyond 32 bits, end to end:
#   file_times_test.sh PROGRAM
# runs PROGRAM (COND_PROGRAM instead, when set; argv[0] "cond") on files
# modified at -2^31, -1, 2^31 - 1 and 2^31 seconds, in 2020 and on
# 2040-01-01, and on sparse files over 4 GiB: each exists, is the same file
# as itself, is newer and older than the others in the order of its times,
# and the large ones are not empty. With a 32-bit time_t, stat fails for the
# files of 2^31 and 2040, which then count as missing. Needs nothing but the
# program, so that it runs as well against one built for another processor.
# Skips (status 77), saying why, where the file system cannot hold such a
# time or size (ext4 holds none before -2^31).
set -euo pipefail

program=${COND_PROGRAM:-$1}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# name|seconds since the epoch, in the order of their times
times=(
    "at_minus_2_31|-2147483648"
    "before_1970|-1"
    "in_2020|1577836800"
    "at_2_31_minus_1|2147483647"
    "at_2_31|2147483648"
    "in_2040|2208988800"
)
names=()
for entry in "${times[@]}"; do
    name=${entry%%|*} seconds=${entry#*|}
    : >"$name"
    if ! touch -d "@$seconds" "$name" 2>/dev/null ||
        ! case $(stat -c %Y "$name") in "$seconds") true ;; *) false ;; esac then
        echo "skipped: the file system of $scratch cannot hold the time $seconds"
        exit 77
    fi
    names+=("$name")
done
# name|size in bytes: the low 32 bits of each are 1 and 0.
sizes=("over_4_GiB|4294967297" "at_8_GiB|8589934592")
for entry in "${sizes[@]}"; do
    name=${entry%%|*} size=${entry#*|}
    if ! truncate -s "$size" "$name" 2>/dev/null; then
        echo "skipped: the file system of $scratch cannot hold a sparse file of $size bytes"
        exit 77
    fi
done
: >empty

failures=0
# expect STATUS ARGUMENT...: the program, given exactly these arguments, exits
# with STATUS and writes nothing.
expect()
{
    local want=$1 status=0
    shift
    (exec -a cond "$program" "$@") >out 2>err || status=$?
    if ((status != want)) || ! cmp -s out /dev/null || ! cmp -s err /dev/null; then
        printf 'FAIL: cond %s: status %d, not %d; stderr "%s"\n' "$*" "$status" "$want" "$(cat err)" >&2
        failures=$((failures + 1))
    fi
}

count=${#names[@]}
for ((i = 0; i < count; i++)); do
    a=${names[i]}
    expect 0 -e "$a"
    expect 0 -f "$a"
    expect 0 "$a" -ef "$a"
    expect 1 "$a" -nt "$a"
    expect 1 "$a" -ot "$a"
    # Each against a file that is missing, by the table of outcomes.
    expect 0 "$a" -nt missing
    expect 1 "$a" -ot missing
    for ((j = i + 1; j < count; j++)); do
        b=${names[j]}
        expect 0 "$b" -nt "$a"
        expect 1 "$a" -nt "$b"
        expect 0 "$a" -ot "$b"
        expect 1 "$b" -ot "$a"
        expect 1 "$a" -ef "$b"
    done
done
for entry in "${sizes[@]}"; do
    expect 0 -s "${entry%%|*}"
done
expect 1 -s empty

if ((failures > 0)); then
    echo "$failures of the runs went wrong" >&2
    exit 1
fi
echo "times at -2^31, before 1970, in 2020, at 2^31 - 1, at 2^31 and in 2040, and sizes over 4 GiB: as expected"
