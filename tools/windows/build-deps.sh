#!/usr/bin/env bash
# Builds the libraries the Windows DLL links (libcurl with the system's TLS, SQLite) and GoogleTest for
# the tests, with the same mingw-w64 compilers as the DLL, from Debian's own source packages:
#   build-deps.sh ROOT
# installs into ROOT/build-windows-deps/{i686,x86_64}/ (GoogleTest for x86_64 only: the tests run
# under 64-bit Wine). A target already built is left alone; delete its folder to build it again.
set -euo pipefail
root=$1
deps=$root/build-windows-deps
src=$deps/src
jobs=${JOBS:-$(nproc)}
log() { printf '==> %s\n' "$*" >&2; }
# Through ccache when it is there, like every other build of run.sh.
cc_launcher=() cmake_launcher=()
if command -v ccache >/dev/null; then
  cc_launcher=(ccache)
  cmake_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The source packages come from the same Debian mirror as the binary ones: a deb-src entry beside
# the machine's own deb entry, when there is none yet.
ensure_source_entries() {
  if apt-get source --print-uris -qq curl >/dev/null 2>&1; then return; fi
  local list=/etc/apt/sources.list.d/debian.sources
  [[ -f $list ]] || { log "no $list to take the Debian mirror from"; exit 1; }
  log "adding deb-src entries for the Debian mirror of $list"
  sed -n 's/^Types:.*\bdeb\b.*/Types: deb-src/;p' "$list" >/etc/apt/sources.list.d/quorvel-deb-src.sources
  apt-get update -qq
}

fetch_sources() {
  mkdir -p "$src"
  (
    cd "$src"
    if ! compgen -G 'curl-[0-9]*/CMakeLists.txt' >/dev/null || ! compgen -G 'sqlite3-*/main.mk' >/dev/null; then
      ensure_source_entries
      log "apt-get source curl sqlite3"
      apt-get source -qq curl sqlite3 >/dev/null 2>&1 || apt-get source curl sqlite3
    fi
  )
}

# SQLite's single-file form is generated from its sources with the build machine's tools (tclsh).
sqlite_amalgamation() {
  local out=$src/sqlite-amalgamation
  [[ -f $out/sqlite3.c ]] && return
  log "generating sqlite3.c"
  rm -rf "$out" && mkdir -p "$out"
  (cd "$out" && "$(echo "$src"/sqlite3-*/configure)" --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
}

build_sqlite() {
  local arch=$1 triplet=$2 prefix=$deps/$1
  [[ -f $prefix/lib/libsqlite3.a ]] && return
  log "SQLite for $arch"
  local work=$src/sqlite-$arch
  mkdir -p "$work" "$prefix/lib" "$prefix/include"
  # Threads serialised by SQLite itself; no extension loading (no foreign code into the host).
  "${cc_launcher[@]}" "$triplet-gcc-posix" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 \
    -c "$src/sqlite-amalgamation/sqlite3.c" -o "$work/sqlite3.o"
  "$triplet-ar" rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3.o"
  cp "$src/sqlite-amalgamation/sqlite3.h" "$src/sqlite-amalgamation/sqlite3ext.h" "$prefix/include/"
}

build_curl() {
  local arch=$1 prefix=$deps/$1
  [[ -f $prefix/lib/libcurl.a ]] && return
  log "libcurl for $arch (Schannel)"
  # HTTP and HTTPS only, TLS by the system (Schannel), no compression or IDN libraries. The resolver
  # runs on the calling thread: a resolver thread of its own could outlive the operation that started
  # it and run code of a DLL that the host has unloaded meanwhile.
  cmake -S "$(echo "$src"/curl-[0-9]*/)" -B "$src/curl-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-$arch.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    "${cmake_launcher[@]}" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DENABLE_UNIX_SOCKETS=OFF \
    -DENABLE_THREADED_RESOLVER=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none >/dev/null
  cmake --build "$src/curl-$arch" -j "$jobs" >/dev/null
  cmake --install "$src/curl-$arch" >/dev/null
}

build_googletest() {
  local arch=$1 prefix=$deps/$1
  [[ -f $prefix/lib/libgtest.a ]] && return
  log "GoogleTest for $arch (from /usr/src/googletest)"
  cmake -S /usr/src/googletest -B "$src/googletest-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-$arch.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    "${cmake_launcher[@]}" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$src/googletest-$arch" -j "$jobs" >/dev/null
  cmake --install "$src/googletest-$arch" >/dev/null
}

start=$SECONDS
fetch_sources
sqlite_amalgamation
build_sqlite i686 i686-w64-mingw32 &
build_sqlite x86_64 x86_64-w64-mingw32 &
wait %1 %2
build_curl i686
build_curl x86_64
build_googletest x86_64
log "Windows libraries ready in $deps ($((SECONDS - start)) s)"
