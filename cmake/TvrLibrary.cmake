# tvr_library(<name> PATTERNS <globs relative to src/, not recursive>... [EXCLUDE <regex>...] DEPS <targets>...)
# Each subsystem is one library. Its sources are named by glob patterns, so a unit is
# part of its library as soon as its file exists; a library without sources yet is an
# INTERFACE library that still carries its dependencies, so the graph is visible early.

# tvr_glob(<out> <root> PATTERNS <globs>... [EXCLUDE <regex>...]): the files under root that
# match the patterns (re-read at every build) and none of the exclusions.
function(tvr_glob out root)
  cmake_parse_arguments(ARG "" "" "PATTERNS;EXCLUDE" ${ARGN})
  set(globs)
  foreach(p IN LISTS ARG_PATTERNS)
    list(APPEND globs ${root}/${p})
  endforeach()
  file(GLOB files CONFIGURE_DEPENDS ${globs})
  foreach(rx IN LISTS ARG_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "${rx}")
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(tvr_library name)
  cmake_parse_arguments(ARG "" "" "PATTERNS;EXCLUDE;DEPS;SYSTEM_DEPS;INCLUDES" ${ARGN})
  tvr_glob(sources ${TVR_SRC} PATTERNS ${ARG_PATTERNS} EXCLUDE ${ARG_EXCLUDE})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${TVR_SRC} ${TVR_BUILD_INFO_DIR} ${ARG_INCLUDES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
    add_dependencies(${name} tvr_build_info)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${TVR_SRC} ${TVR_BUILD_INFO_DIR} ${ARG_INCLUDES})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
  endif()
endfunction()
