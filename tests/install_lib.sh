# Shared by the install and package tests, sourced after set -euo pipefail:
# a scratch directory removed at exit, the build tree's install_manifest.txt
# put back as it was (every install rewrites it), and the checks they report
# through. Needs COND_BINARY_DIR.

scratch=$(mktemp -d)
manifest="$COND_BINARY_DIR/install_manifest.txt"
failures=0

if [[ -e $manifest ]]; then
    cp -p "$manifest" "$scratch/manifest.saved"
fi
restore()
{
    if [[ -e $scratch/manifest.saved ]]; then
        cp -p "$scratch/manifest.saved" "$manifest"
    else
        rm -f "$manifest"
    fi
    rm -rf "$scratch"
}
trap restore EXIT

fail()
{
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}

# expect_run STATUS STDERR COMMAND...: the command exits with STATUS, writes
# exactly STDERR (plus a newline when not empty) and nothing on stdout.
expect_run()
{
    local want_status=$1 want_stderr=$2 status=0
    shift 2
    "$@" >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
    local stderr
    stderr=$(cat "$scratch/err")
    if ((status != want_status)); then
        fail "$* exited with $status, not $want_status"
    fi
    if [[ $stderr != "$want_stderr" ]]; then
        fail "$* wrote \"$stderr\" on stderr, not \"$want_stderr\""
    fi
    if [[ -s $scratch/out ]]; then
        fail "$* wrote on stdout"
    fi
}

