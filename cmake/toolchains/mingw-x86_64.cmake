# 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix): the same sources as the shipped
# 32-bit DLL, built to run the tests under Wine, which runs only 64-bit programs on these machines.
#   cmake -S . -B build-windows-x86_64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake
set(QUORVEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
