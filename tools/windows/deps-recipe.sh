# How the Windows libraries are built; sourced by build-deps.sh. The cache key holds a hash of this
# file, so a change here builds them again; build-deps.sh (where the sources come from and where the
# result is kept) is not part of the key. It therefore uses no file of the project (not even the
# project's toolchain files): what it builds depends on this file, the sources and the compilers only.
# Expects: src (the unpacked sources, the build trees), deps (the prefix: {i686,x86_64}/ below it), jobs,
# log, and cc_launcher/cmake_launcher (ccache or nothing).

# The mingw-w64 -posix compilers of one target, as a CMake toolchain file written beside the sources.
deps_toolchain() {
  local arch=$1 triplet=$1-w64-mingw32 file=$src/toolchain-$1.cmake
  cat >"$file" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_AR $triplet-ar CACHE FILEPATH "")
set(CMAKE_RANLIB $triplet-ranlib CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/$triplet)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
EOF
  printf '%s\n' "$file"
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
  local arch=$1 triplet=$1-w64-mingw32 prefix=$deps/$1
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
  log "libcurl for $arch (Schannel)"
  # HTTP and HTTPS only, TLS by the system (Schannel), no compression or IDN libraries. The resolver
  # runs on the calling thread: a resolver thread of its own could outlive the operation that started
  # it and run code of a DLL that the host has unloaded meanwhile.
  cmake -S "$(echo "$src"/curl-[0-9]*/)" -B "$src/curl-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$(deps_toolchain "$arch")" -DCMAKE_INSTALL_PREFIX="$prefix" \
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
  log "GoogleTest for $arch (from /usr/src/googletest)"
  cmake -S /usr/src/googletest -B "$src/googletest-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$(deps_toolchain "$arch")" -DCMAKE_INSTALL_PREFIX="$prefix" \
    "${cmake_launcher[@]}" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$src/googletest-$arch" -j "$jobs" >/dev/null
  cmake --install "$src/googletest-$arch" >/dev/null
}

# GoogleTest for both: the unit tests run under Wine for each DLL's target.
build_windows_deps() {
  sqlite_amalgamation
  local i686 x86_64
  build_sqlite i686 &
  i686=$!
  build_sqlite x86_64 &
  x86_64=$!
  wait "$i686"
  wait "$x86_64"
  build_curl i686
  build_curl x86_64
  build_googletest i686
  build_googletest x86_64
}
