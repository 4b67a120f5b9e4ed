#!/usr/bin/env bash
# Checks that the floors of src/ point one way: the driver may include the
# evaluator and the support code, the evaluator only itself and the support
# code, the support code only itself; the generated cond_config.h and the C
# library's headers are open to all. Both forms of an include are read, so
# that <support/...> counts as "support/..." does.
#   layering_test.sh SOURCE_DIR
set -euo pipefail

cd "$1/src"
failures=0
checked=0
for file in driver/* eval/* support/*; do
    floor=${file%%/*}
    case $floor in
    driver) allowed='driver eval support' ;;
    eval) allowed='eval support' ;;
    support) allowed='support' ;;
    esac
    while IFS= read -r line; do
        case $line in
        *'"'*)
            included=${line#*\"}
            included=${included%%\"*}
            ;;
        *)
            included=${line#*<}
            included=${included%%>*}
            ;;
        esac
        checked=$((checked + 1))
        case $included in
        cond_config.h) continue ;;
        driver/* | eval/* | support/*) target=${included%%/*} ;;
        */*)
            # A header of the C library in a directory of its own (sys/, linux/).
            case $line in
            *'"'*) target=${included%%/*} ;;
            *) continue ;;
            esac
            ;;
        *)
            case $line in
            *'"'*) target= ;;
            *) continue ;;
            esac
            ;;
        esac
        case " $allowed " in
        *" $target "*) ;;
        *)
            printf 'FAIL: %s includes "%s": %s may include only %s\n' \
                "$file" "$included" "$floor/" "$allowed" >&2
            failures=$((failures + 1))
            ;;
        esac
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" || true)
done
if ((checked == 0)); then
    echo "FAIL: no include found under $PWD" >&2
    exit 1
fi
if ((failures > 0)); then
    exit 1
fi
echo "$checked includes, each within its floor or below"
