# Generates build_info.h with the short commit id of the source tree on every build;
# the file is rewritten only when the id changes, so nothing rebuilds needlessly.
set(TVR_BUILD_INFO_DIR ${CMAKE_BINARY_DIR}/generated)
add_custom_target(tvr_build_info
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${TVR_BUILD_INFO_DIR}/build_info.h
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
  BYPRODUCTS ${TVR_BUILD_INFO_DIR}/build_info.h
  COMMENT "Checking the source tree's commit id")
