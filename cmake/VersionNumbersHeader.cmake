cmake_minimum_required(VERSION 3.25)
# Run as a script at every build: writes VelkastVersionNumbers.h (-DOUT), the version of the tree (-DSOURCE,
# -DBASE) as the four numbers a Windows version resource holds. They are the project's major, minor and
# patch (0 when it has none), then the count of commits when built off the release tag (0 at it): a later
# build compares greater, as its version sorts after. Touched only when they changed.
include("${CMAKE_CURRENT_LIST_DIR}/VersionOf.cmake")
velkast_version_of(version "${BASE}" "${SOURCE}")
if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)(\\.([0-9]+))?(\\+git([0-9]+))?")
  message(FATAL_ERROR "The version ${version} does not start with numbers")
endif()
set(numbers "${CMAKE_MATCH_1},${CMAKE_MATCH_2}")
foreach(part IN ITEMS "${CMAKE_MATCH_4}" "${CMAKE_MATCH_6}")
  if(part STREQUAL "")
    set(part 0)
  endif()
  string(APPEND numbers ",${part}")
endforeach()
file(CONFIGURE OUTPUT "${OUT}" CONTENT "#pragma once\n\n// Generated at build time.\n#define VELKAST_VERSION_NUMBERS @numbers@\n" @ONLY)
