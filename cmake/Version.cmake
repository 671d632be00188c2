# The one version of every program and package: the project's VERSION, with the commit when built from
# a checkout that is not at its release tag (VersionOf.cmake).
#   VELKAST_VERSION            the version at configure time, for the packages
#   velkast_version (target)   VelkastVersion.h with VELKAST_VERSION, kept true at every build
include("${CMAKE_CURRENT_LIST_DIR}/VersionOf.cmake")
velkast_version_of(VELKAST_VERSION "${PROJECT_VERSION}" "${PROJECT_SOURCE_DIR}")

set(velkast_version_dir "${PROJECT_BINARY_DIR}/version")
add_custom_target(velkast_version_header
  COMMAND "${CMAKE_COMMAND}" -DBASE=${PROJECT_VERSION} -DSOURCE=${PROJECT_SOURCE_DIR}
          -DOUT=${velkast_version_dir}/VelkastVersion.h -P "${CMAKE_CURRENT_LIST_DIR}/VersionHeader.cmake"
  BYPRODUCTS "${velkast_version_dir}/VelkastVersion.h"
  COMMENT "The version of the tree"
  VERBATIM)
add_library(velkast_version INTERFACE)
add_dependencies(velkast_version velkast_version_header)
target_include_directories(velkast_version INTERFACE "${velkast_version_dir}")
