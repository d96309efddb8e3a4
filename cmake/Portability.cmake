# mingw-w64 brings some POSIX along (unistd.h, strings.h, strcasecmp, ...), so the Windows compile
# alone lets them pass; the Windows SDK's compiler has none of them. Portable sources name none.
set(QUORVEL_POSIX_ONLY_PATTERN
  "#[ \t]*include[ \t]*<(unistd|strings|fcntl|dlfcn|pwd|pthread|dirent|ifaddrs|netdb|poll|sys/[a-z_]+|arpa/[a-z_]+|netinet/[a-z_]+)\\.h>|[^A-Za-z0-9_](strn?casecmp|localtime_r|gmtime_r|timegm|setenv|unsetenv|usleep|getpid)[ \t]*\\(")

# quorvel_check_portable(FILE...): stops the configuration at the first file that uses one.
function(quorvel_check_portable)
  foreach(file IN LISTS ARGN)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(STRINGS ${file} hits REGEX "${QUORVEL_POSIX_ONLY_PATTERN}")
    if(hits)
      list(GET hits 0 hit)
      message(FATAL_ERROR "${file} is compiled for Windows but uses what only POSIX has:\n  ${hit}\n"
                          "Put it behind an interface in src/platform/ with its implementation in platform/posix/.")
    endif()
  endforeach()
endfunction()
