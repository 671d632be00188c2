# The resources of the Windows programs: the icon, which Explorer and the window's title bar show, and the
# version resource of the file's properties (file and product version from the one version, no maker's
# name). windres compiles them (the toolchain's CMAKE_RC_COMPILER).
#   velkast_version_numbers (target)   VelkastVersionNumbers.h beside VelkastVersion.h, kept true at every
#                                      build; the installer reads both too
#   velkast_windows_resources(<target> <description>)   gives <target> its icon and version resource
enable_language(RC)

add_custom_target(velkast_version_numbers
  COMMAND "${CMAKE_COMMAND}" -DBASE=${PROJECT_VERSION} -DSOURCE=${PROJECT_SOURCE_DIR}
          -DOUT=${velkast_version_dir}/VelkastVersionNumbers.h
          -P "${CMAKE_CURRENT_LIST_DIR}/VersionNumbersHeader.cmake"
  BYPRODUCTS "${velkast_version_dir}/VelkastVersionNumbers.h"
  COMMENT "The version of the tree as four numbers"
  VERBATIM)

function(velkast_windows_resources target description)
  set(name "${target}") # the executable's name
  set(icon "${PROJECT_SOURCE_DIR}/app/icons/velkast.ico")
  set(rc "${PROJECT_BINARY_DIR}/resources/${target}.rc")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WindowsResource.rc.in" "${rc}" @ONLY)
  target_sources("${target}" PRIVATE "${rc}")
  # windres leaves no list of the headers it read, so the build is told which ones the resource uses.
  set_source_files_properties("${rc}" TARGET_DIRECTORY "${target}" PROPERTIES
    INCLUDE_DIRECTORIES "${velkast_version_dir}"
    OBJECT_DEPENDS "${velkast_version_dir}/VelkastVersion.h;${velkast_version_dir}/VelkastVersionNumbers.h;${icon}")
  add_dependencies("${target}" velkast_version_header velkast_version_numbers)
endfunction()
