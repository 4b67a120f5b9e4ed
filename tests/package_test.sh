#!/usr/bin/env bash
# Checks of the Debian package that debian/ describes, each built by
# dpkg-buildpackage -us -uc -b -Pnocheck (the program alone, no tests) from a
# copy of the source tree's files in a scratch directory, with Debian's
# default flags:
#   package_test.sh deb           control fields, files, copyright and
#                                 changelog, time stamps, and the program run
#                                 from the unpacked package
#   package_test.sh reproducible  a second build in another directory, at
#                                 another depth and under umask 027, gives
#                                 the same package, byte for byte
#   package_test.sh lintian       lintian --pedantic -I reports nothing but
#                                 hardening-no-bindnow, which debian/rules
#                                 explains (skipped, status 77, without
#                                 lintian)
#   package_test.sh blhc          blhc finds no flag missing from the build
#                                 log (skipped, status 77, without blhc)
# The copy is of the files that git knows of (tracked, or new and not
# ignored), so the checks need a git checkout of the source tree and skip
# elsewhere (status 77): in an unpacked source package, as in a package's own
# build, there is no telling the source from what a build left.
# Needs COND_SOURCE_DIR.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail

skip()
{
    printf 'skipped: %s\n' "$*"
    exit 77
}

for tool in dpkg-buildpackage:dpkg-dev dh:debhelper dpkg-deb:dpkg git:git readelf:binutils; do
    if ! command -v "${tool%%:*}" >/dev/null; then
        skip "${tool%%:*} is not installed (Debian package ${tool#*:})"
    fi
done
top=$(git -C "$COND_SOURCE_DIR" rev-parse --show-toplevel 2>/dev/null) || true
case $(realpath "${top:-/nonexistent}" 2>/dev/null || true) in
"$(realpath "$COND_SOURCE_DIR")") ;;
*) skip "$COND_SOURCE_DIR is not a git checkout, whose files the package would be built from" ;;
esac

# What dpkg-buildpackage -Pnocheck needs, build-essential included.
if ! unmet=$(dpkg-checkbuilddeps -P nocheck "$COND_SOURCE_DIR/debian/control" 2>&1); then
    skip "the package's build dependencies are not installed: ${unmet#dpkg-checkbuilddeps: error: }"
fi

# shellcheck source=check_lib.sh
source "$(dirname "$0")/check_lib.sh"

changelog="$COND_SOURCE_DIR/debian/changelog"
version=$(dpkg-parsechangelog -l "$changelog" -S Version)
architecture=$(dpkg-architecture -qDEB_HOST_ARCH)

# build_package DIR [OPTION...]: copies the source tree's files to DIR/cond
# and builds the package there, with dpkg-buildpackage's OPTIONs too; prints
# the package's path, and leaves the build's log in DIR/build.log. It starts from an empty environment but for PATH, HOME
# and TMPDIR: the settings of a builder (DEB_BUILD_OPTIONS, flags) and those
# that a package build around this test passes down (debhelper's own, make's)
# stay out, so that the package is the one that the README's command makes.
build_package()
{
    local dir=$1
    shift
    mkdir -p "$dir/cond"
    git -C "$COND_SOURCE_DIR" ls-files -z --cached --others --exclude-standard |
        (cd "$COND_SOURCE_DIR" && tar --null -T - -cf -) | tar -xf - -C "$dir/cond"
    if ! (cd "$dir/cond" &&
        env -i PATH="$PATH" HOME="${HOME:-/nonexistent}" TMPDIR="${TMPDIR:-/tmp}" \
            dpkg-buildpackage -us -uc -b -Pnocheck "$@") >"$dir/build.log" 2>&1; then
        cat "$dir/build.log" >&2
        fail "dpkg-buildpackage failed in $dir"
        exit 1
    fi
    local deb="$dir/cond_${version}_$architecture.deb"
    if ! dpkg-deb --info "$deb" >/dev/null 2>&1; then
        fail "no package $deb; dpkg-buildpackage made: $(cd "$dir" && find . -maxdepth 1 -name '*.deb')"
        exit 1
    fi
    printf '%s\n' "$deb"
}

field()
{
    dpkg-deb -f "$deb" "$1"
}

check_contents()
{
    deb=$(build_package "$scratch/first")

    expect_equal Package "$(field Package)" cond
    expect_equal Version "$(field Version)" "$version"
    expect_equal Architecture "$(field Architecture)" "$architecture"
    expect_equal Section "$(field Section)" utils
    expect_equal Priority "$(field Priority)" optional
    # The program serves packages of any architecture.
    expect_equal Multi-Arch "$(field Multi-Arch)" foreign
    expect_equal Maintainer "$(field Maintainer)" \
        "$(sed -n 's/^Maintainer: //p' "$COND_SOURCE_DIR/debian/control")"
    local description
    description=$(field Description)
    expect_equal "Description summary" "${description%%$'\n'*}" "evaluate a conditional expression"
    # The statuses as the README gives them, the lines of the long text joined.
    local statuses='0 when the expression is true, 1 when it is false or absent, 2 for an invalid expression or a malformed operand.'
    if ! printf '%s\n' "$description" | sed 1d | sed 's/^ //' | tr '\n' ' ' | grep -qF "$statuses"; then
        fail "Description does not give the statuses as: $statuses"$'\n'"$description"
    fi
    # The C library and nothing else, at the version that the program's
    # symbols need.
    if ! field Depends | grep -qxE 'libc6 \(>= [0-9][0-9.]*\)'; then
        fail "Depends is \"$(field Depends)\", not the C library alone"
    fi

    # Contents: the program, the compressed manual page, the copyright file
    # and the changelog, owned by root.
    local listing expected
    listing=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort)
    expected=$(sort <<'EOF'
drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/cond
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/cond/
-rw-r--r-- root/root ./usr/share/doc/cond/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/cond/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/cond.1.gz
EOF
    )
    expect_equal "the package's contents" "$listing" "$expected"

    # Every entry carries the changelog's time, as dpkg-buildpackage takes it.
    local want_time times
    want_time=$(date -u -d "@$(dpkg-parsechangelog -l "$changelog" -S Timestamp)" '+%Y-%m-%d %H:%M:%S')
    times=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time | awk '{ print $4, $5 }' | sort -u)
    expect_equal "the time stamps in the package" "$times" "$want_time"

    local root="$scratch/root"
    dpkg-deb -x "$deb" "$root"
    local bin="$root/usr/bin/cond"
    local doc="$root/usr/share/doc/cond"
    if ! gzip -dc "$root/usr/share/man/man1/cond.1.gz" | cmp -s - "$COND_SOURCE_DIR/man/cond.1"; then
        fail "the packaged manual page differs from man/cond.1"
    fi
    if ! gzip -dc "$doc/changelog.gz" | cmp -s - "$changelog"; then
        fail "the packaged changelog differs from debian/changelog"
    fi
    if ! cmp -s "$doc/copyright" "$COND_SOURCE_DIR/debian/copyright"; then
        fail "the packaged copyright file differs from debian/copyright"
    fi

    # The copyright file gives LICENSE in Debian's machine-readable format:
    # its text after the title and the copyright line, each line indented by
    # one blank, an empty line written as " .".
    {
        printf '%s\n' 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
            'Upstream-Name: cond' '' 'Files: *' 'Copyright: 2026 The cond authors' 'License: ISC' \
            '' 'License: ISC'
        sed -n '5,$p' "$COND_SOURCE_DIR/LICENSE" | sed 's/^$/./; s/^/ /'
    } >"$scratch/copyright.expected"
    if ! sed -n 1,3p "$COND_SOURCE_DIR/LICENSE" | cmp -s - <(printf '%s\n' 'ISC License' '' \
        'Copyright (c) 2026 The cond authors'); then
        fail "LICENSE does not begin with the ISC title and the copyright line"
    fi
    if ! cmp -s "$doc/copyright" "$scratch/copyright.expected"; then
        fail "the copyright file is not LICENSE in Debian's format:"$'\n'"$(diff "$scratch/copyright.expected" "$doc/copyright")"
    fi

    # Stripped: no symbol table and no debug information, which went to the
    # debug symbols package.
    if readelf -S -W "$bin" | grep -qE ' \.(symtab|debug_[a-z]+) '; then
        fail "the packaged program is not stripped"
    fi

    expect_run 0 "" "$bin" -l abc -eq 3
    expect_run 1 "" "$bin" "$root/usr/bin" -ot "$root/no such file"
    expect_run 2 "$bin: ')' expected" "$bin" x -a \( y
    expect_run 0 "" env PATH="$root/usr/bin" cond -f "$bin"
}

check_reproducible()
{
    local first second
    first=$(build_package "$scratch/first")
    # Another directory, at another depth, and files made through another
    # umask.
    second=$(umask 027 && build_package "$scratch/another/directory")
    if ! cmp "$first" "$second" >&2; then
        fail "the packages of two builds differ"
        diff <(dpkg-deb -I "$first"; dpkg-deb -c "$first") \
            <(dpkg-deb -I "$second"; dpkg-deb -c "$second") >&2 || true
    fi
}

check_lintian()
{
    if ! command -v lintian >/dev/null; then
        skip "lintian is not installed (Debian package lintian)"
    fi
    build_package "$scratch/first" >/dev/null
    local report status=0
    report=$(lintian --pedantic -I "$scratch/first/cond_${version}_${architecture}.changes" 2>&1) ||
        status=$?
    printf '%s\n' "$report"
    if ((status != 0)); then
        fail "lintian exited with status $status"
    fi
    # Immediate binding is the builder's choice, off in Debian's defaults
    # (debian/rules says why): its tag is the only one expected.
    local tag unexpected=""
    while IFS= read -r tag; do
        case $tag in
        "I: cond: hardening-no-bindnow [usr/bin/cond]") ;;
        *) unexpected+="$tag"$'\n' ;;
        esac
    done < <(grep -E '^[A-Z]: ' <<<"$report" || true)
    if ((${#unexpected} > 0)); then
        fail "lintian reports more than hardening-no-bindnow:"$'\n'"$unexpected"
    fi
}

check_blhc()
{
    if ! command -v blhc >/dev/null; then
        skip "blhc is not installed (Debian package blhc)"
    fi
    # One job at a time: blhc pairs the status line of each compile with the
    # command that follows it within a few lines, which the output of
    # parallel jobs can push further away.
    build_package "$scratch/first" -j1 >/dev/null
    if ! blhc "$scratch/first/build.log" >&2; then
        fail "blhc finds flags missing in the build log"
    fi
}

case ${1:-} in
deb) check_contents ;;
reproducible) check_reproducible ;;
lintian) check_lintian ;;
blhc) check_blhc ;;
*)
    echo "usage: $0 deb|reproducible|lintian|blhc" >&2
    exit 2
    ;;
esac

if ((failures > 0)); then
    exit 1
fi
