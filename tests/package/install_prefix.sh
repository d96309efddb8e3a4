#!/usr/bin/env bash
# A copy installed with `cmake --install BUILD --prefix X`, as an integrator makes one:
#   install_prefix.sh BUILD SOURCE WORKDIR
# Installs the build tree under WORKDIR/prefix, a prefix it was not configured with, and checks what
# the README promises of it: the folders, pkg-config naming that copy with no variable but its folder,
# a host in C built from those flags selling a receipt as a till, and the windows module loaded from
# the library's own folder.
set -euo pipefail

if (($# != 3)); then
  echo "usage: $0 BUILD SOURCE WORKDIR" >&2
  exit 2
fi
build=$1
source_dir=$2
rm -rf "$3"
mkdir -p "$3"
work=$(cd "$3" && pwd)
prefix=$work/prefix
fail() {
  printf 'install_prefix.sh: %s\n' "$*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "install failed"; }

arch=$(gcc -print-multiarch)
libdir=$prefix/lib/$arch
for file in "$libdir/libquorvel.so.0" "$libdir/libquorvel.so" "$libdir/quorvel0/libquorvel-qt.so" \
  "$libdir/pkgconfig/quorvel.pc" "$libdir/cmake/Quorvel/QuorvelConfig.cmake" "$prefix/include/quorvel/exports.h" \
  "$prefix/include/quorvel/version.h" "$prefix/bin/quorvel-host" "$prefix/bin/quorvel-emulator"; do
  [[ -e $file ]] || fail "${file#"$prefix"/} is not installed"
done
# The module is the library's own, not one for others to link against.
[[ ! -e $libdir/libquorvel-qt.so ]] || fail "the windows module is in the public library folder"

# pkg-config finds the copy by the folder of its file alone.
export PKG_CONFIG_PATH=$libdir/pkgconfig
unset PKG_CONFIG_SYSROOT_DIR
flags=$(pkg-config --cflags --libs quorvel)
echo "pkg-config: $flags"
# Its paths lead from the file's own folder to the copy's.
[[ $(realpath "$(pkg-config --variable=includedir quorvel)") == "$prefix/include" &&
  $(realpath "$(pkg-config --variable=libdir quorvel)") == "$libdir" ]] || fail "pkg-config names another prefix: $flags"
# shellcheck disable=SC2046,SC2086 # the flags are words
cc -std=c11 -Wall -Werror "$source_dir/examples/c/host.c" -o "$work/host-c" $flags \
  -Wl,-rpath,"$(pkg-config --variable=libdir quorvel)"

# The installed host and emulator set the till up; the installed host finds the installed library.
bash "$source_dir/tools/host/with_till.sh" "$prefix/bin/quorvel-host" "$prefix/bin/quorvel-emulator" \
  "$work/till" "$work/host-c" >"$work/host-c.log" || { cat "$work/host-c.log" >&2; fail "the C host sold nothing"; }
grep -q '"Status":"Ok"' "$work/host-c.log" || fail "the C host's receipt is not Ok"

# Where windows may be shown, the library loads its module from its own folder.
loaded=$(HOME=$work/till/home QUORVEL_UI=qt QT_QPA_PLATFORM=offscreen LD_DEBUG=files \
  "$prefix/bin/quorvel-host" --version 2>&1) || { echo "$loaded" >&2; fail "quorvel-host --version failed"; }
module=$(sed -n 's/.*opening file=\(.*libquorvel-qt\.so\) .*/\1/p' <<<"$loaded" | head -n 1)
[[ -n $module && $(realpath "$module") == "$libdir/quorvel0/libquorvel-qt.so" ]] ||
  { grep -i 'quorvel' <<<"$loaded" >&2; fail "the windows module was not loaded from $libdir/quorvel0"; }
! grep -q 'stays headless' <<<"$loaded" || fail "the library stayed headless"
echo "installed under $prefix: library in lib/$arch, its windows module in lib/$arch/quorvel0, pkg-config and a host work"
