#!/usr/bin/env bash
# The Debian packages installed and removed by apt as a shop's technician does, on this machine's own
# system, yet leaving it untouched:
#   apt_install.sh DEBDIR WORKDIR
# In a mount namespace of its own, /usr, /etc and /var get a writable layer in memory over them
# (overlayfs), so apt and dpkg run for real and everything they change goes when the namespace ends.
# The packages of DEBDIR form a local repository, as a shop's would. Then:
#   - `apt-get install ./libquorvel0_*.deb` brings the windows module (Recommends: libquorvel0-qt), in
#     the library's own folder, and the library loads it where windows can be shown;
#   - `apt-get purge` takes the packages' files away and leaves the user's profile as the README says.
# Needs root (mounts); elsewhere it says so and exits 0 without trying.
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 DEBDIR WORKDIR" >&2
  exit 2
fi
log() { printf '==> %s\n' "$*" >&2; }
fail() {
  printf 'apt_install.sh: %s\n' "$*" >&2
  exit 1
}

if [[ ${QUORVEL_APT_LAYER:-} != inside ]]; then
  debs=$(cd "$1" && pwd)
  rm -rf "$2"
  mkdir -p "$2/repo"
  work=$(cd "$2" && pwd)
  if [[ $(id -u) -ne 0 ]] || ! unshare -m true 2>/dev/null || ! grep -qw overlay /proc/filesystems; then
    log "not installing the packages with apt: that needs root, mount namespaces and overlayfs"
    exit 0
  fi
  # A flat repository, as a shop's own would hold the packages.
  cp "$debs"/*.deb "$work/repo/"
  (cd "$work/repo" && dpkg-scanpackages -m . >Packages 2>/dev/null)
  exec unshare -m --propagation private env QUORVEL_APT_LAYER=inside bash "$0" "$work/repo" "$work"
fi

repo=$1
work=$2
layer=$work/layer
mkdir -p "$layer"
mount -t tmpfs quorvel-apt "$layer"
for folder in usr etc var; do
  mkdir -p "$layer/$folder.upper" "$layer/$folder.work"
  mount -t overlay overlay -o "lowerdir=/$folder,upperdir=$layer/$folder.upper,workdir=$layer/$folder.work" "/$folder"
done

export DEBIAN_FRONTEND=noninteractive
# apt reads its sources as its own user _apt, who cannot enter a private folder such as the one a fresh
# clone lives in (mktemp's, 0700); here, in a layer of our own over a local repository, root reads it.
apt_root=(-o APT::Sandbox::User=root)
echo "deb [trusted=yes] file:$repo ./" >/etc/apt/sources.list.d/quorvel-local.list
# Only the local repository is read; the lists of the machine's own sources stay as they are.
apt-get update -qq "${apt_root[@]}" -o Dir::Etc::sourcelist=/etc/apt/sources.list.d/quorvel-local.list \
  -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0 >"$work/update.log" 2>&1 ||
  { cat "$work/update.log" >&2; fail "apt-get update of the local repository failed"; }

runtime=("$repo"/libquorvel[0-9]_*.deb)
((${#runtime[@]} == 1)) || fail "no single runtime package in $repo"
log "apt-get install ./$(basename "${runtime[0]}")"
(cd "$repo" && apt-get install -y "${apt_root[@]}" "./$(basename "${runtime[0]}")") >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get install failed"; }
grep -E '^(Recommended|The following NEW)' -A2 "$work/install.log" >&2 || true

arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$arch
dpkg-query -W -f='${Status}\n' libquorvel0-qt 2>/dev/null | grep -q 'install ok installed' ||
  fail "apt-get install of the runtime package did not bring libquorvel0-qt"
[[ -e $libdir/quorvel0/libquorvel-qt.so ]] || fail "the windows module is not in $libdir/quorvel0"
[[ ! -e $libdir/libquorvel-qt.so ]] || fail "the windows module is in the public library folder"

# A host loads the installed library by its SONAME; where windows may be shown, the module comes with
# it from the library's own folder.
home=$work/home
mkdir -p "$home"
probe='
import ctypes
ctypes.CDLL("libquorvel.so.0")
print("".join(line for line in open("/proc/self/maps") if "quorvel" in line))
'
maps=$(HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DOCUMENTS_DIR=$home/Documents QUORVEL_UI=qt \
  QT_QPA_PLATFORM=offscreen python3 -c "$probe" 2>"$work/probe.err") ||
  { cat "$work/probe.err" >&2; fail "the installed library cannot be loaded"; }
grep -q " $libdir/quorvel0/libquorvel-qt.so$" <<<"$maps" ||
  { echo "$maps" "$(cat "$work/probe.err")" >&2; fail "the installed library did not load its windows module"; }
log "installed: libquorvel0 and, recommended, libquorvel0-qt; the module loads from $libdir/quorvel0"

# A store and a log of the user's, as a till leaves them.
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DOCUMENTS_DIR=$home/Documents QUORVEL_UI=headless python3 -c '
import ctypes
q = ctypes.CDLL("libquorvel.so.0")
q.Quorvel_Command.restype = ctypes.c_void_p
q.Quorvel_Free.argtypes = [ctypes.c_void_p]
q.Quorvel_Free(q.Quorvel_Command(b"{\"command\":\"settings.set\",\"name\":\"TOUT\",\"value\":\"3000\"}"))
' 2>>"$work/probe.err"

log "apt-get purge libquorvel0 libquorvel0-qt"
apt-get purge -y libquorvel0 libquorvel0-qt >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
for file in "$libdir/libquorvel.so.0" "$libdir/quorvel0"; do
  [[ ! -e $file ]] || fail "$file stays after purge"
done
# What the packages never held stays, as the README says: the profile is the user's.
[[ -s $home/.config/tolvane/registry.db ]] || fail "the user's store went with the packages"
ls "$home/Documents/Tolvane_logs/"Tolvane_Kassa.log.* >/dev/null || fail "the user's API log went with the packages"
log "purged: the packages' files are gone; the user's store and logs stay"
