# Debian packages through CPack (`./run.sh package`), one per install component (cmake/Install.cmake).
# Their dependencies on other packages come from dpkg-shlibdeps, reading what each binary links;
# only the dependencies among our own packages are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR Tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tolvane <quorvel@tolvane.invalid>" CACHE STRING "Maintainer of the Debian packages")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "plug-in for point-of-sale hosts (cloud cash register)")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

set(quorvel_runtime_package libquorvel${PROJECT_VERSION_MAJOR})
set(CPACK_COMPONENTS_ALL runtime dev tools)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${quorvel_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs file, so that dpkg-shlibdeps of a host linking libquorvel.so.0 names this package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Quorvel plug-in for point-of-sale hosts
 The library a point-of-sale host loads to fiscalise receipts through a cloud cash-register
 service, print X and Z shift reports, record cash deposits and withdrawals and fetch receipt
 copies; it obtains its service token through the Smart POS terminal on the shop's network.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquorvel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION "Quorvel plug-in for point-of-sale hosts - development files
 The headers of the exports and of the data model shared with the host, the link libquorvel.so,
 the CMake package (find_package(Quorvel), target Quorvel::quorvel) and quorvel.pc.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME quorvel-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Quorvel plug-in for point-of-sale hosts - command-line host, till service and emulator
 quorvel-host calls the plug-in's exports from the command line, JSON in and out; quorvel-service
 serves them over HTTP on loopback to web tills and hosts in any language (with a systemd user unit);
 quorvel-emulator plays the cash-register service, the Smart POS terminal and the token-validation
 service on loopback, for trying a host out without the real parties.")

if(TARGET quorvel_qt_module)
  list(APPEND CPACK_COMPONENTS_ALL qt)
  set(CPACK_DEBIAN_QT_PACKAGE_NAME ${quorvel_runtime_package}-qt)
  set(CPACK_DEBIAN_QT_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_QT_DEPENDS runtime)
  set(CPACK_COMPONENT_QT_DESCRIPTION "Quorvel plug-in for point-of-sale hosts - windows
 The Qt windows of the plug-in (the wait window, settings and registration), loaded only when a
 window is shown; headless hosts do without this package.")
  # The module links libquorvel.so.0 of this same build, which dpkg-shlibdeps finds in the build tree;
  # the dependency on its package is the component's own (CPACK_COMPONENT_QT_DEPENDS).
  get_target_property(quorvel_library_dir quorvel BINARY_DIR)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${quorvel_library_dir})
  # The runtime package recommends it, so a plain install brings the windows a till with a screen
  # needs (the settings window, the wait window whose button gives up a long wait); a headless service
  # installs with --no-install-recommends and maps no Qt.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "${quorvel_runtime_package}-qt (= ${PROJECT_VERSION}-1)")
endif()

include(CPack)
