cmake_minimum_required(VERSION 3.25)
# Run as a script at every build: writes VelkastVersion.h (-DOUT) for the version of the tree (-DSOURCE,
# -DBASE), touching it only when the version changed, so that a build after a commit rebuilds what
# shows the version and nothing else.
include("${CMAKE_CURRENT_LIST_DIR}/VersionOf.cmake")
velkast_version_of(version "${BASE}" "${SOURCE}")
file(CONFIGURE OUTPUT "${OUT}" CONTENT "#pragma once\n\n// Generated at build time.\n#define VELKAST_VERSION \"@version@\"\n" @ONLY)
