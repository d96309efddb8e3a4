# The one version: project(VERSION) in the top CMakeLists.txt. From it come include/quorvel/version.h
# (installed with the other public headers), the build description the "version" command answers,
# the Windows version resource, the SONAME and the packages' versions.

set(QUORVEL_GENERATED_INCLUDE ${PROJECT_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/include/quorvel/version.h.in
  ${QUORVEL_GENERATED_INCLUDE}/quorvel/version.h @ONLY)

# What this build is, as far as configuring can tell: the build type and, from a git checkout, where
# it stands. Kept out of the public header: it changes with every commit, the version does not.
set(QUORVEL_BUILD_DESCRIPTION "${CMAKE_BUILD_TYPE}")
if(QUORVEL_BUILD_DESCRIPTION STREQUAL "")
  set(QUORVEL_BUILD_DESCRIPTION "no build type")
endif()
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE QUORVEL_GIT_DESCRIBE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
  if(git_result EQUAL 0 AND NOT QUORVEL_GIT_DESCRIBE STREQUAL "")
    string(APPEND QUORVEL_BUILD_DESCRIPTION ", git ${QUORVEL_GIT_DESCRIBE}")
  endif()
endif()
# file(CONFIGURE) leaves an unchanged file alone, so configuring again rebuilds nothing.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/quorvel_build.h
  CONTENT "/* Made by CMake (cmake/Version.cmake). */\n#define QUORVEL_BUILD_DESCRIPTION \"@QUORVEL_BUILD_DESCRIPTION@\"\n"
  @ONLY)

include_directories(BEFORE ${QUORVEL_GENERATED_INCLUDE} ${PROJECT_BINARY_DIR}/generated)
