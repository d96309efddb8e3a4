#!/usr/bin/env bash
# The Windows release archive, from the i686 build:
#   release-zip.sh ROOT BUILD
# makes BUILD/quorvel-<version>-windows-x86.zip (the version is the project's, as CMake recorded it in
# BUILD), then checks what it holds: the DLL and the technician's tools as built and for i686, the
# header of the command export compiling as plain C and a C host linking the import library without a
# warning, the integrators' text, the reference and, when the repository has it, the Pascal unit.
set -euo pipefail
root=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
log() { printf '==> %s\n' "$*" >&2; }
fail() {
  log "release archive: $*"
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"
name=quorvel-$version-windows-x86
zip=$build/$name.zip
release=$build/release
stage=$release/$name
rm -rf "$release" "$zip"
mkdir -p "$stage/include/quorvel" "$stage/lib"

# The header of the command export and every header of the project it includes, however deep.
headers=(exports.h)
for ((i = 0; i < ${#headers[@]}; i++)); do
  header=$root/include/quorvel/${headers[i]}
  [[ -f $header ]] || fail "include/quorvel/${headers[i]} is missing"
  cp "$header" "$stage/include/quorvel/"
  while read -r included; do
    [[ " ${headers[*]} " == *" $included "* ]] || headers+=("$included")
  done < <(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"quorvel/\([^"]*\)".*|\1|p' "$header")
done

cp "$build/src/quorvel.dll" "$build/tools/host/quorvel-host.exe" "$build/tools/service/quorvel-service.exe" "$stage/"
# Import libraries for hosts that link the DLL: mingw's and MSVC's (src/import, cmake/ImportLibraries.cmake).
cp "$build/src/import/libquorvel.dll.a" "$build/src/import/quorvel.lib" "$stage/lib/"
cp "$root/docs/reference.md" "$stage/reference.md"
# Windows' Notepad before Windows 10 shows a text with plain line feeds as one line.
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' "$root/tools/windows/README-Windows.txt" >"$stage/README-Windows.txt"
pascal=()
if compgen -G "$root/bindings/pascal/*.pas" >/dev/null; then
  mkdir -p "$stage/pascal"
  cp "$root"/bindings/pascal/*.pas "$stage/pascal/"
  for unit in "$root"/bindings/pascal/*.pas; do pascal+=("$name/pascal/${unit##*/}"); done
fi

# The same sources give the same archive: every file dated at the last commit, in a fixed order, and
# no extra attributes.
if stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null) && [[ -n $stamp ]]; then
  find "$stage" -exec touch -h -d "@$stamp" {} +
fi
(cd "$release" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -q "$zip" -@)

# What a Windows integrator unpacks.
listing=$(unzip -Z1 "$zip")
for entry in "$name/quorvel.dll" "$name/quorvel-host.exe" "$name/quorvel-service.exe" "$name/README-Windows.txt" \
  "$name/reference.md" \
  "$name/include/quorvel/exports.h" "$name/include/quorvel/export.h" "$name/include/quorvel/command.h" \
  "$name/lib/libquorvel.dll.a" "$name/lib/quorvel.lib" "${pascal[@]}"; do
  grep -qxF "$entry" <<<"$listing" || fail "$entry is not in $zip"
done
check=$release/check
mkdir -p "$check"
unzip -q "$zip" -d "$check"
cmp -s "$check/$name/quorvel.dll" "$build/src/quorvel.dll" || fail "its quorvel.dll is not the one built"
for binary in quorvel.dll quorvel-host.exe quorvel-service.exe; do
  i686-w64-mingw32-objdump -f "$check/$name/$binary" | grep -q 'file format pei-i386' ||
    fail "its $binary is not a 32-bit Windows program"
done
# MSVC's import library names every export as a 32-bit MSVC host calls it (_Quorvel_Command@4).
symbols=$(i686-w64-mingw32-nm "$check/$name/lib/quorvel.lib")
for symbol in _Quorvel_Command@4 __imp__Quorvel_Command@4 _Quorvel_MoneyOperation@20; do
  grep -q " [TI] $symbol\$" <<<"$symbols" ||
    fail "its lib/quorvel.lib does not hold $symbol"
done
# A C host: the header alone, strict C99, declares the command export with its calling convention.
cat >"$check/host.c" <<'EOF'
#include <quorvel/exports.h>

static char*(QUORVEL_CALL* command)(const char* Json) = Quorvel_Command;
static void(QUORVEL_CALL* release)(char* Text) = Quorvel_Free;

int main(void) {
  char* answer = command("{\"command\":\"help\"}");
  release(answer);
  return 0;
}
EOF
i686-w64-mingw32-gcc-posix -std=c99 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only \
  -I "$check/$name/include" "$check/host.c" || fail "its include/quorvel/exports.h does not compile as C"
# ... and links against lib/libquorvel.dll.a with no warning (no stdcall fix-up).
i686-w64-mingw32-gcc-posix -std=c99 -I "$check/$name/include" "$check/host.c" "$check/$name/lib/libquorvel.dll.a" \
  -Wl,--fatal-warnings -o "$check/host.exe" || fail "a C host does not link against its lib/libquorvel.dll.a"
rm -rf "$check"
log "release archive: $zip"
sed 's/^/    /' <<<"$listing" >&2
