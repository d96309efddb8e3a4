#!/usr/bin/env bash
# The Debian packages as an integrator meets them, without installing them on this machine:
#   consumer.sh DEBDIR WORKDIR
# Unpacks every .deb of DEBDIR into WORKDIR/root (dpkg-deb -x), builds the C++ example host there with
# find_package(Quorvel) and the C example host with pkg-config (quorvel.pc of the unpacked copy, no
# sysroot), and runs each as a till against the packaged quorvel-emulator, set up by the packaged
# quorvel-host. Exit code 0 when both receipts went through and the library answers the packages'
# version.
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 DEBDIR WORKDIR" >&2
  exit 2
fi
debs=$(cd "$1" && pwd)
rm -rf "$2"
mkdir -p "$2"
work=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
root=$work/root
log() { printf '==> %s\n' "$*" >&2; }
fail() {
  printf 'consumer.sh: %s\n' "$*" >&2
  exit 1
}

shopt -s nullglob
packages=("$debs"/*.deb)
((${#packages[@]})) || fail "no .deb in $debs"
for deb in "${packages[@]}"; do
  log "unpacking $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -x "$deb" "$root"
done
libdir=$(dirname "$(find "$root" -name 'libquorvel.so.0' | head -n 1)")
[[ -d $libdir ]] || fail "libquorvel.so.0 is in no package"
export LD_LIBRARY_PATH=$libdir

log "find_package(Quorvel 0.1) with CMAKE_PREFIX_PATH=$root/usr"
cmake -S "$source_dir/tests/package" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$root/usr" -DEXAMPLES="$source_dir/examples" >"$work/cmake.log" ||
  { cat "$work/cmake.log" >&2; fail "configuring against the packages failed"; }
cmake --build "$work/cmake" >>"$work/cmake.log" || { cat "$work/cmake.log" >&2; fail "the find_package build failed"; }

# quorvel.pc finds its prefix from its own folder: the unpacked copy needs no other variable.
pc_dir=$(dirname "$(find "$root" -name quorvel.pc | head -n 1)")
log "pkg-config quorvel from $pc_dir"
flags=$(PKG_CONFIG_PATH=$pc_dir PKG_CONFIG_LIBDIR=$pc_dir pkg-config --cflags --libs quorvel) ||
  fail "pkg-config does not know quorvel"
echo "    $flags" >&2
# shellcheck disable=SC2086 # the flags are words
cc -std=c11 -Wall -Werror "$source_dir/examples/c/host.c" -o "$work/consumer_c" $flags

host=$root/usr/bin/quorvel-host
emulator=$root/usr/bin/quorvel-emulator
for program in "$work/cmake/consumer_cpp" "$work/consumer_c"; do
  log "$(basename "$program") against the packaged emulator"
  bash "$source_dir/tools/host/with_till.sh" "$host" "$emulator" "$work/till-$(basename "$program")" \
    "$program" | tee "$work/$(basename "$program").log" || fail "$(basename "$program") failed"
done

# The version the library answers is the packages' version.
runtime_deb=$(printf '%s\n' "${packages[@]}" | grep '/libquorvel[0-9]*_' | head -n 1)
package_version=$(dpkg-deb -f "$runtime_deb" Version)
grep -qF "\"version\":\"${package_version%%-*}\"" "$work/consumer_c.log" ||
  fail "the library does not answer the version $package_version of its package"
log "both hosts built against the packages sold a receipt; the library is version ${package_version%%-*}"
