#!/usr/bin/env bash
# Checks of the static release archive that cpack -G TGZ builds from the musl
# build tree, each built into a scratch directory:
#   archive_test.sh contents      the file name, exactly the stripped static
#                                 program, the manual page, LICENSE and the
#                                 archive's README after an entry for the
#                                 top directory, sorted by name, their modes
#                                 and time stamps, and the program run from
#                                 the unpacked archive
#   archive_test.sh reproducible  a second build tree of the same source in
#                                 another directory gives the same archive,
#                                 byte for byte
#   archive_test.sh umask         the archive that an ordinary user makes
#                                 under umask 027 is byte for byte the one
#                                 that root makes under umask 022 (as an
#                                 ordinary user, that user's under 022)
# Needs COND_SOURCE_DIR, COND_BINARY_DIR, CMAKE_COMMAND and CPACK_COMMAND.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail

for tool in tar gzip readelf; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is needed (Debian packages tar, gzip, binutils)" >&2
        exit 1
    fi
done

# shellcheck source=install_lib.sh
source "$(dirname "$0")/install_lib.sh"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$COND_BINARY_DIR/CPackConfig.cmake")
# The processor's name as the kernel gives it (uname -m), for the processor
# that the program is built for, which is the host's only in a native build.
processor=$(readelf -h -W "$COND_PROGRAM" | sed -n 's/^ *Machine: *//p')
case $processor in
"Advanced Micro Devices X86-64") processor=x86_64 ;;
AArch64) processor=aarch64 ;;
esac
name="cond-$version-$processor-linux-musl"
cd "$scratch"

# build_archive BUILD_TREE OUT_DIR: cpack of the tree into OUT_DIR; prints the
# archive's path.
build_archive()
{
    local tree=$1 out=$2
    run_cpack "$tree" TGZ "$out"
    local made
    made=$(cd "$out" && find . -maxdepth 1 -name '*.tar.gz' -printf '%f\n')
    expect_equal "the archive that cpack made" "$made" "$name.tar.gz"
    if ((failures > 0)); then
        exit 1
    fi
    printf '%s\n' "$out/$name.tar.gz"
}

check_contents()
{
    local archive
    archive=$(build_archive "$COND_BINARY_DIR" "$scratch/archive")

    # In the archive's own order: the top directory first, then the members
    # sorted by name, bytewise.
    local listing expected
    listing=$(tar -tvzf "$archive" --numeric-owner --full-time |
        awk '{print $1, $2, $4" "$5, $6}')
    local stamp
    stamp=$(date -u -d "@$(expected_time_stamp)" '+%Y-%m-%d %H:%M:%S')
    expected=$(cat <<EOF_LIST
drwxr-xr-x 0/0 $stamp $name/
-rw-r--r-- 0/0 $stamp $name/LICENSE
-rw-r--r-- 0/0 $stamp $name/README
drwxr-xr-x 0/0 $stamp $name/bin/
-rwxr-xr-x 0/0 $stamp $name/bin/cond
drwxr-xr-x 0/0 $stamp $name/share/
drwxr-xr-x 0/0 $stamp $name/share/man/
drwxr-xr-x 0/0 $stamp $name/share/man/man1/
-rw-r--r-- 0/0 $stamp $name/share/man/man1/cond.1
EOF_LIST
)
    expect_equal "the archive's entries, in order" "$listing" "$expected"
    if ! awk '{print $NF}' <<<"$listing" | LC_ALL=C sort -c; then
        fail "the archive's members are not sorted by name"
    fi

    mkdir unpacked
    tar -xzf "$archive" -C unpacked
    local root="unpacked/$name"
    for pair in LICENSE:LICENSE cmake/archive_README:README man/cond.1:share/man/man1/cond.1; do
        if ! cmp "$COND_SOURCE_DIR/${pair%%:*}" "$root/${pair#*:}" >&2; then
            fail "${pair#*:} in the archive is not the source tree's ${pair%%:*}"
        fi
    done

    local bin="$root/bin/cond" headers
    headers=$(readelf -l -S -d -W "$bin")
    if grep -qE 'INTERP|Dynamic section|NEEDED' <<<"$headers"; then
        fail "the archive's program is not statically linked"
    fi
    if grep -qE '\.symtab|\.debug_' <<<"$headers"; then
        fail "the archive's program is not stripped"
    fi
    expect_run 0 "" "$bin" -n x
    expect_run 1 "" "$bin" 12 -gt 123
    expect_run 2 "$bin: invalid integer \`x'" "$bin" 1 -eq x
}

check_reproducible()
{
    local first second
    first=$(build_archive "$COND_BINARY_DIR" "$scratch/first")

    local tree="$scratch/another/build tree"
    build_second_tree "$tree"
    second=$(build_archive "$tree" "$scratch/second")
    if ! cmp "$first" "$second" >&2; then
        fail "the archives of two build trees differ"
        diff <(tar -tvzf "$first") <(tar -tvzf "$second") >&2 || true
    fi
}

# A user that owns nothing here, for the run that root starts.
ordinary_uid=65534

check_umask()
{
    # The time stamp is given: git refuses to read a checkout that another
    # user owns, and the checks here are of owners and modes.
    local epoch first second
    epoch=$(expected_time_stamp)
    first=$(umask 022 && SOURCE_DATE_EPOCH=$epoch build_archive "$COND_BINARY_DIR" "$scratch/first")

    # The user configures, builds and packs a build tree of its own, as the
    # build tree is configured, every file made through umask 027.
    local home="$scratch/user" who=$EUID
    local -a as_user=()
    mkdir "$home"
    if ((EUID == 0)); then
        who=$ordinary_uid
        as_user=(setpriv --reuid="$ordinary_uid" --regid="$ordinary_uid" --clear-groups --)
        chmod 755 "$scratch"
        chown "$ordinary_uid:$ordinary_uid" "$home"
        if ! "${as_user[@]}" cat "$COND_SOURCE_DIR/CMakeLists.txt" >/dev/null 2>&1; then
            echo "skipped: uid $who cannot read the source tree $COND_SOURCE_DIR"
            exit 77
        fi
    fi
    local tree="$home/build" generator
    local -a options
    mapfile -t options < <(configuration_of "$COND_BINARY_DIR")
    generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$COND_BINARY_DIR/CMakeCache.txt")
    local -a in_umask_027=("${as_user[@]}" env SOURCE_DATE_EPOCH="$epoch" HOME="$home"
        bash -c 'umask 027 && exec "$@"' bash)
    if ! { "${in_umask_027[@]}" "$CMAKE_COMMAND" -G "$generator" -S "$COND_SOURCE_DIR" -B "$tree" \
        "${options[@]}" -DBUILD_TESTING=OFF -DCOND_BENCH=OFF -DCOND_FUZZ=OFF &&
        "${in_umask_027[@]}" "$CMAKE_COMMAND" --build "$tree" --target cond -j "$(nproc)" &&
        "${in_umask_027[@]}" "$CPACK_COMMAND" --config "$tree/CPackConfig.cmake" -G TGZ \
            -B "$home/out"; } >"$scratch/user.log" 2>&1; then
        cat "$scratch/user.log" >&2
        fail "the build and cpack as uid $who under umask 027 failed"
        exit 1
    fi
    second="$home/out/$name.tar.gz"
    if ! cmp "$first" "$second" >&2; then
        fail "the archive made by uid $who under umask 027 differs from the one made under umask 022"
        diff <(tar -tvzf "$first" --numeric-owner) <(tar -tvzf "$second" --numeric-owner) >&2 || true
    fi
}

case ${1:-} in
contents) check_contents ;;
reproducible) check_reproducible ;;
umask) check_umask ;;
*)
    echo "usage: archive_test.sh contents|reproducible|umask" >&2
    exit 2
    ;;
esac

if ((failures > 0)); then
    exit 1
fi
