# libmodbus, the Modbus library serve's Modbus TCP face listens, accepts and replies with, as the
# imported target Modbus::Modbus.
#
# On Linux it is Debian's libmodbus-dev: pkg-config's libmodbus gives the hints (its header lives in
# include/modbus/), the shared library is linked. For Windows (the preset `windows`) it is the DLL that
# scripts/windows.sh cross-builds from Debian's source into a root of CMAKE_FIND_ROOT_PATH, linked
# through its import library (libmodbus.dll.a). A static libmodbus would be taken too, and would need
# Winsock, which the target then carries. Its header declares the functions __declspec(dllimport) for
# MSVC alone; MinGW needs no define either way. Elsewhere, Modbus_ROOT names a prefix to look in.
#
# Sets Modbus_FOUND, Modbus_VERSION, Modbus_INCLUDE_DIR and Modbus_LIBRARY.

if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(PC_Modbus QUIET libmodbus)
  endif()
endif()

# A library found before and gone since (a static build replaced by a DLL's) is looked for again.
if(Modbus_LIBRARY AND NOT EXISTS "${Modbus_LIBRARY}")
  unset(Modbus_LIBRARY CACHE)
endif()
find_path(Modbus_INCLUDE_DIR modbus.h HINTS ${PC_Modbus_INCLUDE_DIRS} PATH_SUFFIXES modbus)
find_library(Modbus_LIBRARY NAMES modbus HINTS ${PC_Modbus_LIBRARY_DIRS})
mark_as_advanced(Modbus_INCLUDE_DIR Modbus_LIBRARY)

if(Modbus_INCLUDE_DIR AND EXISTS "${Modbus_INCLUDE_DIR}/modbus-version.h")
  file(STRINGS "${Modbus_INCLUDE_DIR}/modbus-version.h" _Modbus_version_line
       REGEX "^#define LIBMODBUS_VERSION_STRING \"[0-9.]+\"")
  string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" Modbus_VERSION "${_Modbus_version_line}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Modbus REQUIRED_VARS Modbus_LIBRARY Modbus_INCLUDE_DIR VERSION_VAR Modbus_VERSION)

if(Modbus_FOUND AND NOT TARGET Modbus::Modbus)
  if(Modbus_LIBRARY MATCHES "\\.a$" AND NOT Modbus_LIBRARY MATCHES "\\.dll\\.a$")
    add_library(Modbus::Modbus STATIC IMPORTED)
    set_target_properties(Modbus::Modbus PROPERTIES
      INTERFACE_LINK_LIBRARIES "$<$<BOOL:${WIN32}>:ws2_32>")
  else()
    add_library(Modbus::Modbus UNKNOWN IMPORTED)
  endif()
  set_target_properties(Modbus::Modbus PROPERTIES
    IMPORTED_LOCATION "${Modbus_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Modbus_INCLUDE_DIR}")
endif()
