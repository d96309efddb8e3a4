# Everything comes from Debian packages; run.sh installs what is missing.

if(WIN32)
  # Cross-compiling for Windows: of the libraries, only header-only nlohmann/json serves both systems.
  # The compiler is shown its folder alone, through a folder holding one link to it, never the whole
  # /usr/include, whose other headers are Linux's.
  set(QUORVEL_NLOHMANN_DIR /usr/include/nlohmann CACHE PATH "The folder of nlohmann/json's headers")
  if(NOT EXISTS ${QUORVEL_NLOHMANN_DIR}/json.hpp)
    message(FATAL_ERROR "nlohmann/json.hpp not found in ${QUORVEL_NLOHMANN_DIR} (nlohmann-json3-dev)")
  endif()
  set(QUORVEL_SHARED_HEADERS ${CMAKE_BINARY_DIR}/shared-headers)
  file(MAKE_DIRECTORY ${QUORVEL_SHARED_HEADERS})
  file(CREATE_LINK ${QUORVEL_NLOHMANN_DIR} ${QUORVEL_SHARED_HEADERS}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${QUORVEL_SHARED_HEADERS})
  # libcurl (Schannel), SQLite and GoogleTest built for this target by ./run.sh windows-deps, found
  # under QUORVEL_WINDOWS_DEPS (the toolchain file points there).
  find_package(Threads REQUIRED)
  find_package(CURL CONFIG REQUIRED)
  find_package(SQLite3 REQUIRED)
  if(QUORVEL_BUILD_TESTS)
    find_package(GTest CONFIG REQUIRED)
  endif()
  # cpp-httplib's single header for quorvel-service.exe, from Debian's source package (build-deps.sh).
  set(QUORVEL_WINDOWS_HTTPLIB ${PROJECT_SOURCE_DIR}/build-windows-httplib/include CACHE PATH
    "The folder of cpp-httplib's single header httplib.h for Windows")
  if(NOT EXISTS ${QUORVEL_WINDOWS_HTTPLIB}/httplib.h)
    message(FATAL_ERROR "no httplib.h in ${QUORVEL_WINDOWS_HTTPLIB}: ./run.sh windows-deps fetches it")
  endif()
  return()
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# The user's folders as the desktop names them (XDG user-dirs).
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
# The windows (src/ui/qt).
find_package(Qt6 REQUIRED COMPONENTS Widgets)

# cpp-httplib is a single header; we use it with OpenSSL for the HTTPS test servers.
# Debian ships its declarations in the header and the code in libcpp-httplib.so (built with OpenSSL).
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
find_library(HTTPLIB_LIBRARY cpp-httplib REQUIRED)
add_library(httplib_ssl INTERFACE)
target_include_directories(httplib_ssl SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
target_compile_definitions(httplib_ssl INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(httplib_ssl INTERFACE OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
target_link_libraries(httplib_ssl INTERFACE ${HTTPLIB_LIBRARY})

if(QUORVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QUORVEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
