#!/usr/bin/env bash
# Builds the Debian package with CPack into a scratch directory, checks its
# control fields and contents, unpacks it into a scratch root with dpkg-deb
# and runs the program from there.
# Needs COND_SOURCE_DIR, COND_BINARY_DIR and CPACK_COMMAND.
set -euo pipefail

for tool in dpkg dpkg-deb dpkg-shlibdeps readelf gzip md5sum; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is needed (Debian packages dpkg, dpkg-dev, binutils, gzip, coreutils)" >&2
        exit 1
    fi
done

source "$(dirname "$0")/install_lib.sh"

field()
{
    dpkg-deb -f "$deb" "$1"
}

cd "$scratch"
if ! "$CPACK_COMMAND" --config "$COND_BINARY_DIR/CPackConfig.cmake" -G DEB -B "$scratch/packages" \
    >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    fail "cpack -G DEB failed"
    exit 1
fi

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$COND_BINARY_DIR/CPackConfig.cmake")
architecture=$(dpkg --print-architecture)
deb="$scratch/packages/cond_${version}_$architecture.deb"
if [[ ! -f $deb ]]; then
    fail "no package $deb; cpack made: $(cd packages && find . -name '*.deb')"
    exit 1
fi

# Control fields.
[[ $(field Package) == cond ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), not $version"
[[ $(field Architecture) == "$architecture" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ $(field Priority) == optional ]] || fail "Priority: $(field Priority)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
description=$(field Description)
[[ ${description%%$'\n'*} == "evaluate a conditional expression" ]] ||
    fail "Description summary: ${description%%$'\n'*}"
[[ $description == *$'\n '*cond* ]] || fail "Description has no long text"

# Contents: the program and the compressed manual page, owned by root.
listing=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }')
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/cond
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/cond.1.gz"
if [[ $(sort <<<"$listing") != "$(sort <<<"$expected")" ]]; then
    fail "package contents:"$'\n'"$listing"
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin/cond"
page="$root/usr/share/man/man1/cond.1.gz"

dpkg-deb -e "$deb" "$scratch/control"
(cd "$root" && md5sum --quiet -c "$scratch/control/md5sums") >&2 || fail "md5sums do not match"

if ! gzip -dc "$page" | cmp -s - "$COND_SOURCE_DIR/man/cond.1"; then
    fail "the packaged manual page differs from man/cond.1"
fi
# gzip -n: no file name and no time stamp in the header, as Debian wants.
[[ $(od -An -tx1 -j3 -N5 "$page" | tr -d ' \n') == 0000000000 ]] ||
    fail "the manual page's gzip header holds a name or a time stamp"

# Dependencies: the C library and nothing else, as the program links it.
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | tr '\n' ' ')
depends=$(field Depends)
case $needed in
"libc.so.6 ")
    [[ $depends =~ ^libc6\ \(\>=\ [0-9][0-9.]*\)$ ]] || fail "Depends: \"$depends\""
    ;;
"")
    [[ -z $depends ]] || fail "a static program with Depends: $depends"
    ;;
*)
    fail "the program needs more than the C library: $needed"
    ;;
esac

expect_run 0 "" "$bin" -l abc -eq 3
expect_run 1 "" "$bin" "$root/usr/bin" -ot "$root/no such file"
expect_run 2 "$bin: ')' expected" "$bin" x -a \( y
expect_run 0 "" env PATH="$root/usr/bin" cond -f "$bin"

if ((failures > 0)); then
    exit 1
fi
