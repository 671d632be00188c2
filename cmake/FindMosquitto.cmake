# libmosquitto, the MQTT client library, as the imported target Mosquitto::Mosquitto.
#
# On Linux it is Debian's libmosquitto-dev: pkg-config's libmosquitto gives the hints, the shared library
# is linked. For Windows (the preset `windows`) it is the static library that scripts/windows.sh
# cross-builds from Debian's source into a root of CMAKE_FIND_ROOT_PATH, together with a static
# OpenSSL: a static libmosquitto (libmosquitto_static) brings OpenSSL (FindOpenSSL; set
# OPENSSL_USE_STATIC_LIBS for a static one) and, on Windows, Winsock, and its header wants
# LIBMOSQUITTO_STATIC; the target carries all three. Elsewhere, Mosquitto_ROOT names a prefix to look in.
#
# Sets Mosquitto_FOUND, Mosquitto_VERSION, Mosquitto_INCLUDE_DIR and Mosquitto_LIBRARY.

if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(PC_Mosquitto QUIET libmosquitto)
  endif()
endif()

find_path(Mosquitto_INCLUDE_DIR mosquitto.h HINTS ${PC_Mosquitto_INCLUDE_DIRS})
find_library(Mosquitto_LIBRARY NAMES mosquitto mosquitto_static NAMES_PER_DIR HINTS ${PC_Mosquitto_LIBRARY_DIRS})
mark_as_advanced(Mosquitto_INCLUDE_DIR Mosquitto_LIBRARY)

if(Mosquitto_INCLUDE_DIR AND EXISTS "${Mosquitto_INCLUDE_DIR}/mosquitto.h")
  file(STRINGS "${Mosquitto_INCLUDE_DIR}/mosquitto.h" _Mosquitto_version_lines
       REGEX "^#define LIBMOSQUITTO_(MAJOR|MINOR|REVISION) [0-9]+")
  foreach(_Mosquitto_part MAJOR MINOR REVISION)
    string(REGEX REPLACE ".*LIBMOSQUITTO_${_Mosquitto_part} ([0-9]+).*" "\\1" _Mosquitto_${_Mosquitto_part}
                         "${_Mosquitto_version_lines}")
  endforeach()
  set(Mosquitto_VERSION "${_Mosquitto_MAJOR}.${_Mosquitto_MINOR}.${_Mosquitto_REVISION}")
endif()

set(_Mosquitto_required Mosquitto_LIBRARY Mosquitto_INCLUDE_DIR)
set(_Mosquitto_static FALSE)
if(Mosquitto_LIBRARY MATCHES "mosquitto_static[^/]*$")
  set(_Mosquitto_static TRUE)
  find_package(OpenSSL QUIET)
  list(APPEND _Mosquitto_required OPENSSL_FOUND)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Mosquitto REQUIRED_VARS ${_Mosquitto_required} VERSION_VAR Mosquitto_VERSION)

if(Mosquitto_FOUND AND NOT TARGET Mosquitto::Mosquitto)
  if(_Mosquitto_static)
    add_library(Mosquitto::Mosquitto STATIC IMPORTED)
    set_target_properties(Mosquitto::Mosquitto PROPERTIES
      INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
      INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;$<$<BOOL:${WIN32}>:ws2_32>")
  else()
    add_library(Mosquitto::Mosquitto UNKNOWN IMPORTED)
  endif()
  set_target_properties(Mosquitto::Mosquitto PROPERTIES
    IMPORTED_LOCATION "${Mosquitto_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Mosquitto_INCLUDE_DIR}")
endif()
