include_guard(GLOBAL)

# velkast_public_headers(<library> [<header>...]): the library's users see only the headers named,
# as Qt's modules show only their public headers. Each named header gets one of the same name in the
# build tree that includes it, and that folder is all the users get on their include path. The
# library's own sources see its whole source folder, its private headers (`_p.h`) too; so do the
# tests of its private parts, through the property VELKAST_PRIVATE_INCLUDE_DIR:
#   target_include_directories(<test> PRIVATE $<TARGET_PROPERTY:<library>,VELKAST_PRIVATE_INCLUDE_DIR>)
# Called from the library's own folder, with no header for a library that has no users but its own
# folder and tests. A header-only (INTERFACE) library has no sources of its own to see the rest.
function(velkast_public_headers library)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${library}-include)
  foreach(header IN LISTS ARGN)
    file(CONFIGURE OUTPUT ${folder}/${header}
         CONTENT "#pragma once\n#include \"${CMAKE_CURRENT_SOURCE_DIR}/${header}\"\n" @ONLY)
  endforeach()
  # A header public once and private since must not stay reachable from an older configuration.
  file(GLOB made RELATIVE ${folder} ${folder}/*)
  if(ARGN)
    list(REMOVE_ITEM made ${ARGN})
  endif()
  foreach(header IN LISTS made)
    file(REMOVE ${folder}/${header})
  endforeach()

  get_target_property(type ${library} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
    target_include_directories(${library} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(ARGN)
    target_include_directories(${library} ${scope} ${folder})
  endif()
  set_target_properties(${library} PROPERTIES VELKAST_PRIVATE_INCLUDE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
