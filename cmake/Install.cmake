# What `cmake --install` puts where (GNUInstallDirs), each file in the component of the Debian package
# it goes to (cmake/Packaging.cmake): runtime (the library), dev (headers, the unversioned link, the
# CMake package and quorvel.pc), tools (quorvel-host, quorvel-emulator, quorvel-service and its
# systemd user unit), qt (the windows' module).
include(CMakePackageConfigHelpers)

# A host linking Quorvel::quorvel gets the public headers, in the build tree as once installed.
target_include_directories(quorvel INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<BUILD_INTERFACE:${QUORVEL_GENERATED_INCLUDE}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# libquorvel.so.0.1.0 and its SONAME link libquorvel.so.0 at run time; libquorvel.so only to link.
install(TARGETS quorvel EXPORT QuorvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
# The windows are a module the library loads from its own folder, only when a window is shown.
if(TARGET quorvel_qt_module)
  install(TARGETS quorvel_qt_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${QUORVEL_MODULE_FOLDER}
    COMPONENT qt NAMELINK_SKIP)
endif()

# The integrator's reference beside the headers it describes.
install(FILES ${PROJECT_SOURCE_DIR}/docs/reference.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/quorvel/export.h ${PROJECT_SOURCE_DIR}/include/quorvel/exports.h
              ${PROJECT_SOURCE_DIR}/include/quorvel/command.h
              ${PROJECT_SOURCE_DIR}/include/quorvel/model.hpp ${QUORVEL_GENERATED_INCLUDE}/quorvel/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvel COMPONENT dev)

foreach(tool quorvel-host quorvel-emulator quorvel-service)
  install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endforeach()
# The tools' manual pages, made from their own --help texts at build time, so that the two never
# differ. (A sanitized build's leak check is off for that run: it is no test.)
set(quorvel_man_pages)
foreach(page "quorvel-host|a POS host on the command line for the Quorvel plug-in"
             "quorvel-emulator|the outside parties of the Quorvel plug-in on loopback"
             "quorvel-service|the Quorvel plug-in over HTTP for web tills and hosts in any language")
  string(REPLACE "|" ";" page "${page}")
  list(GET page 0 tool)
  list(GET page 1 summary)
  set(man_page ${PROJECT_BINARY_DIR}/man/${tool}.1)
  add_custom_command(OUTPUT ${man_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 bash ${PROJECT_SOURCE_DIR}/tools/man/help-to-man.sh
            $<TARGET_FILE:${tool}> ${tool} ${PROJECT_VERSION} "${summary}" ${man_page}
    DEPENDS ${tool} ${PROJECT_SOURCE_DIR}/tools/man/help-to-man.sh VERBATIM)
  list(APPEND quorvel_man_pages ${man_page})
endforeach()
add_custom_target(quorvel_man_pages ALL DEPENDS ${quorvel_man_pages})
install(FILES ${quorvel_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

# The till service runs as the till's user, whose profile it uses: a unit of the user's systemd.
install(FILES ${PROJECT_SOURCE_DIR}/tools/service/quorvel-service.service DESTINATION lib/systemd/user
  COMPONENT tools)

# find_package(Quorvel 0.1 CONFIG REQUIRED) gives Quorvel::quorvel; any 0.x from 0.1 on is accepted
# (the same major version, as the SONAME promises).
set(QUORVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvel)
install(EXPORT QuorvelTargets NAMESPACE Quorvel:: DESTINATION ${QUORVEL_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuorvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorvelConfig.cmake INSTALL_DESTINATION ${QUORVEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvelConfig.cmake ${PROJECT_BINARY_DIR}/QuorvelConfigVersion.cmake
  DESTINATION ${QUORVEL_CMAKE_DIR} COMPONENT dev)

# pkg-config --cflags --libs quorvel. The prefix is found from the file's own folder (${pcfiledir}), so
# a copy installed or unpacked under any prefix names its own headers and library.
set(QUORVEL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${QUORVEL_PC_DIR}")
  set(QUORVEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH quorvel_pc_up "/prefix/${QUORVEL_PC_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" quorvel_pc_up "${quorvel_pc_up}")
  set(QUORVEL_PC_PREFIX "\${pcfiledir}/${quorvel_pc_up}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvel.pc.in ${PROJECT_BINARY_DIR}/quorvel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvel.pc DESTINATION ${QUORVEL_PC_DIR} COMPONENT dev)
