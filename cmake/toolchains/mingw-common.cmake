# What both Windows targets share; QUORVEL_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR are set before.
# The -posix compilers give std::thread and std::mutex (through winpthreads); the runtime is linked
# statically so the DLL needs nothing beside it but Windows itself.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QUORVEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QUORVEL_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUORVEL_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${QUORVEL_MINGW_TRIPLET}-objdump CACHE FILEPATH "")

# libcurl, SQLite and GoogleTest built for this target by ./run.sh windows-deps.
if(NOT QUORVEL_WINDOWS_DEPS)
  get_filename_component(QUORVEL_WINDOWS_DEPS
    "${CMAKE_CURRENT_LIST_DIR}/../../build-windows-deps/${CMAKE_SYSTEM_PROCESSOR}" ABSOLUTE)
endif()
set(QUORVEL_WINDOWS_DEPS ${QUORVEL_WINDOWS_DEPS} CACHE PATH "Where ./run.sh windows-deps installed this target's libraries")

# Libraries and headers come from the Windows sysroot and those libraries only, never from the build
# machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_MINGW_TRIPLET} ${QUORVEL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: libgcc, libstdc++ and winpthreads go into the module itself.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
