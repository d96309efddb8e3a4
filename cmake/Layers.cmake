# The layers of the library as static libraries whose links follow the layer order.

# quorvel_layer_flags(TARGET): what every part of the plug-in compiles with.
function(quorvel_layer_flags target)
  # A plug-in the host can unload: g++ makes the statics of inline functions and templates
  # STB_GNU_UNIQUE symbols, and a library holding one is never unmapped by dlclose.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()

# quorvel_layer(NAME SOURCES glob... [PUBLIC item...] [PRIVATE item...])
# Makes quorvel_NAME (a static library of the files the globs of src/ find, so a file added or
# removed needs no edit here) and quorvel_NAME_headers (its headers alone, for a module that calls the
# layer inside libquorvel.so). Its headers are included as "NAME/file.hpp" through
# <build>/layers/NAME/NAME, a link to src/NAME: a layer sees another's headers only when it links
# that layer. PUBLIC lists what its headers show (lower layers, libraries, include folders), PRIVATE
# what only its sources use.
function(quorvel_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "SOURCES;PUBLIC;PRIVATE")
  set(globs)
  foreach(glob IN LISTS L_SOURCES)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${glob})
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})

  set(include_dir ${CMAKE_CURRENT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${include_dir})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${name} ${include_dir}/${name} SYMBOLIC)

  add_library(quorvel_${name}_headers INTERFACE)
  target_include_directories(quorvel_${name}_headers INTERFACE ${include_dir})
  set(public_links)
  foreach(item IN LISTS L_PUBLIC)
    if(item MATCHES "^quorvel_")
      target_link_libraries(quorvel_${name}_headers INTERFACE ${item}_headers)
      list(APPEND public_links ${item})
    elseif(IS_ABSOLUTE "${item}")
      target_include_directories(quorvel_${name}_headers INTERFACE ${item})
    else()
      target_link_libraries(quorvel_${name}_headers INTERFACE ${item})
    endif()
  endforeach()

  add_library(quorvel_${name} STATIC ${sources})
  target_link_libraries(quorvel_${name}
    PUBLIC quorvel_${name}_headers ${public_links}
    PRIVATE ${L_PRIVATE} quorvel_warnings)
  quorvel_layer_flags(quorvel_${name})
  set_property(GLOBAL APPEND PROPERTY QUORVEL_LAYERS ${name})
endfunction()
