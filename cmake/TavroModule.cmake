# One call per module or program, so that every folder's CMakeLists.txt reads the same.
#
# tavro_add_library(<name> [STATIC|SHARED|INTERFACE] [SOURCES <file>...]
#                   [PUBLIC_LIBS <lib>...] [PRIVATE_LIBS <lib>...]
#                   [OUTPUT_NAME <name>] [DIST <folder below dist/>] [HIDDEN])
#   A module: include/ is its public interface, src/ its private headers. DIST puts a
#   shared library into the install tree; HIDDEN exports only what is marked.
#
# tavro_add_program(<name> SOURCES <file>... [LIBS <lib>...] [OUTPUT_NAME <name>]
#                   DIST <folder below dist/> [RPATH <run path>])
#   A deliverable program, put where it lives on the installed system. Without RPATH
#   it finds its libraries through the build tree.
#
# Every DIST target is recorded, so that build/dist-paths.sh (written at generate time)
# tells scripts where each one landed: TAVRO_<NAME>=<path>, NAME upper-cased.
include_guard(GLOBAL)

set_property(GLOBAL PROPERTY TAVRO_DIST_TARGETS "")

function(_tavro_record_dist target)
  set_property(GLOBAL APPEND PROPERTY TAVRO_DIST_TARGETS ${target})
endfunction()

function(tavro_add_library name)
  cmake_parse_arguments(L "STATIC;SHARED;INTERFACE;HIDDEN" "OUTPUT_NAME;DIST"
                        "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(L_INTERFACE)
    add_library(${name} INTERFACE)
    if(EXISTS ${dir}/include)
      target_include_directories(${name} INTERFACE ${dir}/include)
    endif()
    target_link_libraries(${name} INTERFACE ${L_PUBLIC_LIBS})
    return()
  endif()
  set(kind STATIC)
  if(L_SHARED)
    set(kind SHARED)
  endif()
  add_library(${name} ${kind} ${L_SOURCES})
  if(EXISTS ${dir}/include)
    target_include_directories(${name} PUBLIC ${dir}/include)
  endif()
  if(EXISTS ${dir}/src)
    target_include_directories(${name} PRIVATE ${dir}/src)
  endif()
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
  if(L_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${L_OUTPUT_NAME})
  endif()
  if(L_HIDDEN)
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
  if(L_DIST)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${TAVRO_DIST_DIR}/${L_DIST}")
    _tavro_record_dist(${name})
  endif()
endfunction()

function(tavro_add_program name)
  cmake_parse_arguments(P "" "OUTPUT_NAME;DIST;RPATH" "SOURCES;LIBS" ${ARGN})
  if(NOT P_DIST)
    message(FATAL_ERROR "tavro_add_program(${name}): DIST is required")
  endif()
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${TAVRO_DIST_DIR}/${P_DIST}")
  if(P_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME "${P_OUTPUT_NAME}")
  endif()
  if(P_RPATH)
    set_target_properties(${name} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${P_RPATH}")
  endif()
  _tavro_record_dist(${name})
endfunction()

# Called once at the end of the top-level CMakeLists.txt.
function(tavro_write_dist_paths)
  get_property(targets GLOBAL PROPERTY TAVRO_DIST_TARGETS)
  set(content "# Where the build put each deliverable (generated; source it).\nTAVRO_DIST_DIR='${TAVRO_DIST_DIR}'\n")
  foreach(t IN LISTS targets)
    string(TOUPPER "${t}" var)
    string(MAKE_C_IDENTIFIER "${var}" var)
    string(APPEND content "TAVRO_${var}='$<TARGET_FILE:${t}>'\n")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/dist-paths.sh" CONTENT "${content}")
endfunction()
