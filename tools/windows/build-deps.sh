#!/usr/bin/env bash
# The libraries the Windows DLL links (libcurl with the system's TLS, SQLite) and GoogleTest for the
# tests, built with the same mingw-w64 compilers as the DLL from Debian's own source packages:
#   build-deps.sh ROOT
# They are kept in a cache outside the clone, one entry per set of inputs (the source packages'
# versions, the compilers' and a hash of deps-recipe.sh), so that every clone on this machine and every
# CI run reuse them. ROOT/build-windows-deps becomes a link to the entry, which holds {i686,x86_64}/.
# The cache is $QUORVEL_WINDOWS_DEPS_CACHE when set, else /var/cache/quorvel/windows-deps for root,
# else ${XDG_CACHE_HOME:-~/.cache}/quorvel/windows-deps. Delete it, or one entry, to build them again.
set -euo pipefail
root=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
jobs=${JOBS:-$(nproc)}
log() { printf '==> %s\n' "$*" >&2; }
fail() {
  log "$*"
  exit 1
}

# Through ccache when it is there, like every other build of run.sh.
cc_launcher=() cmake_launcher=()
if command -v ccache >/dev/null; then
  cc_launcher=(ccache)
  cmake_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
# Extra options of every apt-get call; see ensure_source_index.
apt_options=()

# What apt would fetch of the two source packages; fails while apt has no index of them. Kept, for
# their versions (one look-up in apt's index takes seconds).
source_uris=
source_index_ready() { source_uris=$(apt-get "${apt_options[@]}" source --print-uris -qq curl sqlite3 2>/dev/null); }

has_source_entries() {
  grep -Eqs '^[[:space:]]*(Types:.*[[:space:]]deb-src\b|deb-src[[:space:]])' /etc/apt/sources.list \
    /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list
}

# The source packages come from the same Debian mirror as the binary ones: deb-src entries beside the
# machine's own deb entries, when there are none yet.
add_source_entries() {
  local sources=/etc/apt/sources.list.d/debian.sources
  if [[ -f $sources ]]; then
    log "adding deb-src entries for the Debian mirror of $sources"
    sed 's/^Types:.*\bdeb\b.*/Types: deb-src/' "$sources" |
      "${sudo[@]}" tee /etc/apt/sources.list.d/quorvel-deb-src.sources >/dev/null
  elif grep -Eqs '^deb[[:space:]]' /etc/apt/sources.list; then
    log "adding deb-src lines for the Debian mirrors of /etc/apt/sources.list"
    sed -n 's/^deb\([[:space:]]\)/deb-src\1/p' /etc/apt/sources.list |
      "${sudo[@]}" tee /etc/apt/sources.list.d/quorvel-deb-src.list >/dev/null
  else
    fail "no Debian mirror to take the source packages from: neither $sources nor a deb line in /etc/apt/sources.list"
  fi
}

# apt's messages, each once, indented.
apt_said() { awk 'NF && !seen[$0]++ { print "    " $0 }' <<<"$1" >&2; }

ensure_source_index() {
  source_index_ready && return
  has_source_entries || add_source_entries
  log "apt-get update, for the index of Debian's source packages"
  local said
  said=$("${sudo[@]}" apt-get update -qq 2>&1) || true
  source_index_ready && return
  # apt downloads and checks the signatures as its unprivileged user _apt. Where that user cannot run
  # the check (in some containers: "apt-key: cannot create /dev/null: Permission denied", then "gpgv,
  # gpgv2 or gpgv1 required for verification"), apt keeps the index it had, here none, and exits 0.
  apt_said "$said"
  log "apt-get update left no index of the source packages (above, what apt said); updating once more" \
    "as root, without apt's sandbox user: apt-get -o APT::Sandbox::User=root update"
  apt_options=(-o APT::Sandbox::User=root)
  said=$("${sudo[@]}" apt-get "${apt_options[@]}" update -qq 2>&1) || true
  source_index_ready && return
  apt_said "$said"
  fail "no index of Debian's source packages, even after apt-get update as root (above, what apt said)," \
    "so apt-get source cannot fetch curl and sqlite3. The deb-src entries are in" \
    "$(grep -Els 'deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/* | tr '\n' ' ')"
}

# The version apt would fetch of a source package, from the name of its .dsc.
source_version() { sed -n "s/^'[^']*' $1_\(.*\)\.dsc .*/\1/p" <<<"$source_uris" | head -n 1; }

# Everything the built libraries depend on, one line each; its hash names the cache entry.
inputs() {
  local p
  for p in curl sqlite3; do
    printf 'source %s %s\n' "$p" "$(source_version "$p")"
  done
  dpkg-query -W -f='package ${Package} ${Version}\n' googletest \
    gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev \
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  for p in i686 x86_64; do
    printf 'compiler %s\n' "$("$p-w64-mingw32-g++-posix" --version | head -n 1)"
  done
  printf 'recipe %s\n' "$(sha256sum <"$here/deps-recipe.sh" | cut -d' ' -f1)"
}

fetch_sources() {
  mkdir -p "$src"
  (
    cd "$src"
    compgen -G 'curl-[0-9]*/CMakeLists.txt' >/dev/null && compgen -G 'sqlite3-*/main.mk' >/dev/null && exit 0
    log "apt-get source curl sqlite3"
    apt-get "${apt_options[@]}" source -qq curl sqlite3 >/dev/null 2>&1 ||
      apt-get "${apt_options[@]}" source curl sqlite3 ||
      fail "apt-get source curl sqlite3 failed (above, what apt said)"
  )
}

# Entries unused for 30 days (each run touches the one it uses), unless a build of one is running.
prune_cache() {
  local old
  while read -r old; do
    [[ $old == "$deps" ]] && continue
    (flock -n 9 && rm -rf "$old" "$old.work" "$old.lock" && log "removed the unused cache entry $old") \
      9>"$old.lock" || true
  done < <(find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name '*.work' -mtime +30)
}

start=$SECONDS
ensure_source_index
inputs=$(inputs)
grep -q '^source curl .' <<<"$inputs" && grep -q '^source sqlite3 .' <<<"$inputs" ||
  fail "apt names no version of the source packages curl and sqlite3"
key=$(sha256sum <<<"$inputs" | cut -c1-16)
if [[ -n ${QUORVEL_WINDOWS_DEPS_CACHE:-} ]]; then
  cache=$QUORVEL_WINDOWS_DEPS_CACHE
elif [[ $(id -u) -eq 0 ]]; then
  cache=/var/cache/quorvel/windows-deps
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/windows-deps
fi
deps=$cache/$key
mkdir -p "$cache"
# One build of an entry at a time: a second run (another clone, a parallel CI job) waits for it and
# then takes what it built.
exec 9>"$cache/$key.lock"
if ! flock -n 9; then
  log "waiting for another build of the same Windows libraries ($deps)"
  flock 9
fi
if [[ -f $deps/.complete ]]; then
  log "Windows libraries from the cache: $deps"
else
  # An entry without its mark is what an interrupted build left.
  rm -rf "$deps"
  # Sources and build trees; kept when the build fails, to look at and to start from next time.
  src=$cache/$key.work
  fetch_sources
  # shellcheck source=deps-recipe.sh
  . "$here/deps-recipe.sh"
  build_windows_deps
  printf '%s\n' "$inputs" >"$deps/inputs.txt"
  touch "$deps/.complete"
  rm -rf "$src"
  log "Windows libraries built into $deps ($((SECONDS - start)) s)"
  prune_cache
fi
touch "$deps"
link=$root/build-windows-deps
# A folder of the days before the cache is replaced by the link.
[[ -d $link && ! -L $link ]] && rm -rf "$link"
ln -sfn "$deps" "$link"

# cpp-httplib for quorvel-service.exe: its single header as upstream writes it (Debian's own package
# splits it into a header and a Linux library), from Debian's source package with Debian's patches,
# the same for both targets. An entry of its own, named by the source package's version, so a new
# version of it builds none of the libraries above again: build-windows-httplib links to it.
httplib_version=$(apt-get "${apt_options[@]}" source --print-uris -qq cpp-httplib 2>/dev/null |
  sed -n "s/^'[^']*' cpp-httplib_\(.*\)\.dsc .*/\1/p" | head -n 1)
[[ -n $httplib_version ]] || fail "apt names no version of the source package cpp-httplib"
httplib=$cache/cpp-httplib-$httplib_version
exec 8>"$httplib.lock"
flock 8
if [[ ! -f $httplib/.complete ]]; then
  rm -rf "$httplib" "$httplib.work" && mkdir -p "$httplib.work" "$httplib/include"
  log "apt-get source cpp-httplib ($httplib_version)"
  (cd "$httplib.work" && apt-get "${apt_options[@]}" source -qq cpp-httplib >/dev/null 2>&1) ||
    fail "apt-get source cpp-httplib failed"
  cp "$(echo "$httplib.work"/cpp-httplib-*/httplib.h)" "$httplib/include/" ||
    fail "the source package cpp-httplib holds no httplib.h"
  rm -rf "$httplib.work"
  touch "$httplib/.complete"
fi
touch "$httplib"
ln -sfn "$httplib" "$root/build-windows-httplib"
