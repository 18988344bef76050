#!/bin/sh
# Compiles the program's Windows resource script with the MinGW resource
# compiler and reads the result back: the icon group and the version block
# must be there, with the project's version. Skipped where the MinGW binutils
# and headers (binutils-mingw-w64-x86-64, mingw-w64-x86-64-dev) are missing.
#
# Usage: windows_resource_test.sh <kinetrace.rc> <version a.b.c.d> <src/resources>
# (the .rc is the one configured into the build tree; its icon path is
# relative to src/resources)
set -eu

rc=$1
version=$2
resources=$3
windres=x86_64-w64-mingw32-windres
headers=/usr/x86_64-w64-mingw32/include
if ! command -v "$windres" >/dev/null 2>&1 || [ ! -f "$headers/winver.h" ] || ! command -v cpp >/dev/null 2>&1; then
    echo "SKIP: $windres or the MinGW headers are not installed"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The host preprocessor with the MinGW headers stands in for the MinGW
# compiler, which the resource compiler would otherwise call.
cd "$resources"
if ! "$windres" --preprocessor=cpp --preprocessor-arg=-xc-header --preprocessor-arg=-DRC_INVOKED \
    --preprocessor-arg=-D_WIN32 --preprocessor-arg=-D_WIN64 --preprocessor-arg=-D__x86_64__ \
    -I "$headers" -I . "$rc" -O coff -o "$work/kinetrace.res"; then
    echo "FAIL: $rc does not compile"
    exit 1
fi
"$windres" -J coff -i "$work/kinetrace.res" -O rc >"$work/decompiled.rc"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
commas=$(echo "$version" | sed 's/\./, /g')
grep -q "RT_GROUP_ICON" "$work/decompiled.rc" || fail "no icon group"
icons=$(grep -c "RT_ICON \*/" "$work/decompiled.rc" || true)
[ "$icons" -ge 4 ] || fail "the icon has $icons image(s); expected the usual sizes 16 to 256"
grep -q "^ *FILEVERSION $commas\$" "$work/decompiled.rc" || fail "FILEVERSION is not $commas"
grep -q "^ *PRODUCTVERSION $commas\$" "$work/decompiled.rc" || fail "PRODUCTVERSION is not $commas"
grep -q "VALUE \"FileVersion\", \"$version\"" "$work/decompiled.rc" || fail "FileVersion is not $version"
grep -q "VALUE \"ProductVersion\", \"$version\"" "$work/decompiled.rc" || fail "ProductVersion is not $version"
grep -q 'VALUE "OriginalFilename", "kinetrace.exe"' "$work/decompiled.rc" || fail "OriginalFilename is not kinetrace.exe"

if [ $failures -ne 0 ]; then
    grep -v '^ *0x' "$work/decompiled.rc"
    exit 1
fi
echo "resource script compiles: $icons icon images, version $version"
