#!/usr/bin/env bash
# Checks of the Debian package that CPack builds from the build tree, each
# built into a scratch directory:
#   package_test.sh deb           control fields, files, copyright and
#                                 changelog, Installed-Size, time stamps, and
#                                 the program run from the unpacked package
#   package_test.sh reproducible  a second build tree of the same source in
#                                 another directory gives the same package,
#                                 byte for byte
#   package_test.sh lintian       lintian -I reports nothing but
#                                 hardening-no-bindnow (skipped, status 77,
#                                 without lintian)
# Needs COND_SOURCE_DIR, COND_BINARY_DIR, COND_PROGRAM (the built program),
# CMAKE_COMMAND and CPACK_COMMAND.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail

for tool in dpkg dpkg-deb dpkg-shlibdeps dpkg-parsechangelog readelf gzip md5sum; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is needed (Debian packages dpkg, dpkg-dev, binutils, gzip, coreutils)" >&2
        exit 1
    fi
done

# shellcheck source=install_lib.sh
source "$(dirname "$0")/install_lib.sh"

# Debian's name of the architecture that a program is built for, from its
# ELF header: the machine, the class, the byte order and, for 32-bit ARM,
# the floating-point calling convention (for 32-bit MIPS, the ABI).
elf_architecture()
{
    local header machine class data flags
    header=$(readelf -h -W "$1")
    machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
    class=$(sed -n 's/^ *Class: *//p' <<<"$header")
    data=$(sed -n 's/^ *Data: *//p' <<<"$header")
    flags=$(sed -n 's/^ *Flags: *//p' <<<"$header")
    case $machine:$class:$data in
    "Advanced Micro Devices X86-64:ELF64:"*"little endian") echo amd64 ;;
    "Intel 80386:ELF32:"*"little endian") echo i386 ;;
    "AArch64:ELF64:"*"little endian") echo arm64 ;;
    "ARM:ELF32:"*"little endian")
        case $flags in
        *hard-float*) echo armhf ;;
        *) echo armel ;;
        esac
        ;;
    "IBM S/390:ELF64:"*"big endian") echo s390x ;;
    "PowerPC64:ELF64:"*"little endian") echo ppc64el ;;
    "RISC-V:ELF64:"*"little endian") echo riscv64 ;;
    "MIPS R3000:ELF32:"*"little endian")
        case $flags in
        *abi2*) echo "unknown ($machine n32, $class, $data)" ;;
        *) echo mipsel ;;
        esac
        ;;
    "MIPS R3000:ELF64:"*"little endian") echo mips64el ;;
    *) echo "unknown ($machine, $class, $data)" ;;
    esac
}

# The shared libraries that a program needs, but for its dynamic loader (see
# needed_libraries_test.sh), each followed by a blank.
needed_but_the_loader()
{
    local interpreter library
    interpreter=$(readelf -l -W "$1" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]$/\1/p')
    while IFS= read -r library; do
        case $library in
        "" | "${interpreter##*/}") ;;
        *) printf '%s ' "$library" ;;
        esac
    done < <(readelf -d -W "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
}

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$COND_BINARY_DIR/CPackConfig.cmake")
# The package is for the processor that the program runs on, which is the
# host's only in a native build.
architecture=$(elf_architecture "$COND_PROGRAM")
cd "$scratch"

# build_package BUILD_TREE OUT_DIR: cpack of the tree into OUT_DIR; prints the
# package's path.
build_package()
{
    local tree=$1 out=$2
    run_cpack "$tree" DEB "$out"
    local deb="$out/cond_${version}_$architecture.deb"
    if ! dpkg-deb --info "$deb" >/dev/null 2>&1; then
        fail "no package $deb; cpack made: $(cd "$out" && find . -name '*.deb')"
        exit 1
    fi
    printf '%s\n' "$deb"
}

field()
{
    dpkg-deb -f "$deb" "$1"
}

# Installed-Size as dpkg counts the files that the package installs: each
# regular file and symbolic link in KiB, rounded up, any other entry as 1.
installed_size()
{
    local type size total=0
    while read -r type size; do
        case $type in
        f | l) total=$((total + (size + 1023) / 1024)) ;;
        *) total=$((total + 1)) ;;
        esac
    done < <(find "$1" -mindepth 1 -printf '%y %s\n')
    printf '%s\n' "$total"
}

check_contents()
{
    deb=$(build_package "$COND_BINARY_DIR" "$scratch/packages")

    expect_equal Package "$(field Package)" cond
    expect_equal Version "$(field Version)" "$version"
    expect_equal Architecture "$(field Architecture)" "$architecture"
    expect_equal Section "$(field Section)" utils
    expect_equal Priority "$(field Priority)" optional
    # The program serves packages of any architecture.
    expect_equal Multi-Arch "$(field Multi-Arch)" foreign
    expect_match Maintainer "$(field Maintainer)" '[^<]+ <[^@>]+@[^>]+>'
    local maintainer
    maintainer=$(sed -n 's/^COND_PACKAGE_MAINTAINER:STRING=//p' "$COND_BINARY_DIR/CMakeCache.txt")
    expect_equal "Maintainer, as configured" "$(field Maintainer)" "$maintainer"
    local description
    description=$(field Description)
    expect_equal "Description summary" "${description%%$'\n'*}" "evaluate a conditional expression"
    if ! printf '%s\n' "$description" | sed 1d | grep -q '^ .*cond'; then
        fail "Description has no long text"
    fi
    # The statuses as the README gives them, the lines of the long text joined.
    local statuses='0 when the expression is true, 1 when it is false or absent, 2 for an invalid expression or a malformed operand.'
    if ! printf '%s\n' "$description" | sed 1d | sed 's/^ //' | tr '\n' ' ' | grep -qF "$statuses"; then
        fail "Description does not give the statuses as: $statuses"$'\n'"$description"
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
    # A static program comes with lintian's override for it.
    if grep -qx 'COND_STATIC:BOOL=ON' "$COND_BINARY_DIR/CMakeCache.txt"; then
        expected=$(sort <<EOF
$expected
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/cond
EOF
        )
    fi
    expect_equal "the package's contents" "$listing" "$expected"

    # Every entry carries the one time stamp, so that rebuilds are identical.
    local want_time times
    want_time=$(date -u -d "@$(expected_time_stamp)" '+%Y-%m-%d %H:%M:%S')
    times=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time | awk '{ print $4, $5 }' | sort -u)
    expect_equal "the time stamps in the package" "$times" "$want_time"

    local root="$scratch/root"
    dpkg-deb -x "$deb" "$root"
    local bin="$root/usr/bin/cond"
    local doc="$root/usr/share/doc/cond"
    local page="$root/usr/share/man/man1/cond.1.gz"

    dpkg-deb -e "$deb" "$scratch/control"
    (cd "$root" && md5sum --quiet -c "$scratch/control/md5sums") >&2 || fail "md5sums do not match"
    expect_equal Installed-Size "$(field Installed-Size)" "$(installed_size "$root")"

    if ! gzip -dc "$page" | cmp -s - "$COND_SOURCE_DIR/man/cond.1"; then
        fail "the packaged manual page differs from man/cond.1"
    fi
    if ! gzip -dc "$doc/changelog.gz" | cmp -s - "$COND_SOURCE_DIR/changelog"; then
        fail "the packaged changelog differs from changelog"
    fi
    expect_equal "the changelog's latest version" \
        "$(dpkg-parsechangelog -l "$COND_SOURCE_DIR/changelog" -S Version)" "$version"
    # gzip -n: no file name and no time stamp in the header, as Debian wants.
    local compressed
    for compressed in "$page" "$doc/changelog.gz"; do
        expect_equal "the gzip flags and time stamp of ${compressed#"$root"}" \
            "$(od -An -tx1 -j3 -N5 "$compressed" | tr -d ' \n')" 0000000000
    done

    # The copyright file in Debian's machine-readable format, holding LICENSE:
    # its text after the title and the copyright line, each line indented by
    # one blank, an empty line written as " .".
    {
        printf '%s\n' 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
            'Upstream-Name: cond' '' 'Files: *' 'Copyright: 2026 The cond authors' 'License: ISC'
        sed -n '5,$p' "$COND_SOURCE_DIR/LICENSE" | sed 's/^$/./; s/^/ /'
    } >"$scratch/copyright.expected"
    if ! sed -n 1,3p "$COND_SOURCE_DIR/LICENSE" | cmp -s - <(printf '%s\n' 'ISC License' '' \
        'Copyright (c) 2026 The cond authors'); then
        fail "LICENSE does not begin with the ISC title and the copyright line"
    fi
    if ! cmp -s "$doc/copyright" "$scratch/copyright.expected"; then
        fail "the copyright file is not LICENSE in Debian's format:"$'\n'"$(diff "$scratch/copyright.expected" "$doc/copyright")"
    fi

    # A program stripped as Debian strips one: no symbol table, no debug
    # information, no compilers' version strings (.comment), no .note.
    local sections
    sections=$(readelf -S -W "$bin")
    if grep -qE ' \.(symtab|debug_[a-z]+) ' <<<"$sections"; then
        fail "the packaged program is not stripped"
    fi
    if grep -qE ' \.(comment|note) ' <<<"$sections"; then
        fail "the packaged program has a .comment or .note section"
    fi

    # Dependencies: the C library and nothing else, as the program links it
    # (on some processors with its loader, which the same package holds).
    local needed depends
    needed=$(needed_but_the_loader "$bin")
    depends=$(field Depends)
    case $needed in
    "libc.so.6 ") expect_match Depends "$depends" 'libc6 \(>= [0-9][0-9.]*\)' ;;
    "") expect_equal "Depends of a static program" "$depends" "" ;;
    *) fail "the program needs more than the C library: $needed" ;;
    esac

    expect_run 0 "" "$bin" -l abc -eq 3
    expect_run 1 "" "$bin" "$root/usr/bin" -ot "$root/no such file"
    expect_run 2 "$bin: ')' expected" "$bin" x -a \( y
    expect_run 0 "" env PATH="$root/usr/bin" cond -f "$bin"
}

check_reproducible()
{
    local first second
    first=$(build_package "$COND_BINARY_DIR" "$scratch/first")

    # Another directory, at another depth, configured as the build tree.
    local tree="$scratch/another/build tree"
    build_second_tree "$tree"
    second=$(build_package "$tree" "$scratch/second")

    dpkg-deb -x "$first" "$scratch/first-root"
    dpkg-deb -x "$second" "$scratch/second-root"
    if ! cmp "$scratch/first-root/usr/bin/cond" "$scratch/second-root/usr/bin/cond" >&2; then
        fail "the stripped programs of two build trees differ"
    fi
    if ! cmp "$first" "$second" >&2; then
        fail "the packages of two build trees differ"
        diff <(dpkg-deb -I "$first"; dpkg-deb -c "$first") \
            <(dpkg-deb -I "$second"; dpkg-deb -c "$second") >&2 || true
    fi
}

check_lintian()
{
    if ! command -v lintian >/dev/null; then
        echo "skipped: lintian is not installed (Debian package lintian)"
        exit 77
    fi
    deb=$(build_package "$COND_BINARY_DIR" "$scratch/packages")
    local report status=0
    report=$(lintian --fail-on error,warning -I "$deb" 2>&1) || status=$?
    printf '%s\n' "$report"
    if ((status != 0)); then
        fail "lintian exited with status $status"
    fi
    # Immediate binding is off on purpose (see cmake/hardening.cmake): its tag
    # is the only one expected, at any level that -I shows.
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

case ${1:-} in
deb) check_contents ;;
reproducible) check_reproducible ;;
lintian) check_lintian ;;
*)
    echo "usage: $0 deb|reproducible|lintian" >&2
    exit 2
    ;;
esac

if ((failures > 0)); then
    exit 1
fi
