# Where `cmake --install` puts things, decided once before anything asks GNUInstallDirs.
#
# GNUInstallDirs gives the multiarch library folder (lib/<arch>) only for the prefix /usr. Debian's
# loader and pkg-config look in lib/<arch> under /usr/local as well, so the library goes there under
# every prefix: a copy installed with `--install --prefix X` has the same layout as the package, and
# the folder no longer depends on the prefix the tree happened to be configured with. A
# CMAKE_INSTALL_LIBDIR given on the command line stays as it is.
# A build tree configured before keeps GNUInstallDirs' own choice in its cache, under GNUInstallDirs'
# own description; that one is replaced too.
get_property(quorvel_libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
if(CMAKE_LIBRARY_ARCHITECTURE AND (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR
   (CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND quorvel_libdir_help STREQUAL "Object code libraries (lib)")))
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (LIBDIR)" FORCE)
endif()
include(GNUInstallDirs)

# The windows module is the library's own business, not a library for others to link: it lives in a
# folder of the library's (lib/<arch>/quorvel0/), named after the SONAME's major version so that a later
# major version installs beside this one. The build tree keeps the same layout, so the library finds it
# the same way in both.
set(QUORVEL_MODULE_FOLDER quorvel${PROJECT_VERSION_MAJOR})
