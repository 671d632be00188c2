# libsystemd (sd_notify: readiness, the watchdog) as the imported target Systemd::Systemd, with
# pkg-config's libsystemd for hints. Linux's alone: for any other system it is never found.
#
# Sets Systemd_FOUND, Systemd_VERSION, Systemd_INCLUDE_DIR and Systemd_LIBRARY.

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(PC_Systemd QUIET libsystemd)
    set(Systemd_VERSION "${PC_Systemd_VERSION}")
  endif()
  find_path(Systemd_INCLUDE_DIR systemd/sd-daemon.h HINTS ${PC_Systemd_INCLUDE_DIRS})
  find_library(Systemd_LIBRARY NAMES systemd HINTS ${PC_Systemd_LIBRARY_DIRS})
  mark_as_advanced(Systemd_INCLUDE_DIR Systemd_LIBRARY)
  set(_Systemd_reason "install libsystemd-dev")
else()
  set(_Systemd_reason "libsystemd is Linux's alone")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Systemd REQUIRED_VARS Systemd_LIBRARY Systemd_INCLUDE_DIR
                                  VERSION_VAR Systemd_VERSION REASON_FAILURE_MESSAGE "${_Systemd_reason}")

if(Systemd_FOUND AND NOT TARGET Systemd::Systemd)
  add_library(Systemd::Systemd UNKNOWN IMPORTED)
  set_target_properties(Systemd::Systemd PROPERTIES
    IMPORTED_LOCATION "${Systemd_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Systemd_INCLUDE_DIR}")
endif()
