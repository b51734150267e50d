# Test programs and benchmarks are told where the build put things (the tool stand-ins, a
# program to run, the sample services' scripts, fixtures below the checkout) by compile
# definitions such as TAVRO_TOOLS_DIR="${TAVRO_TOOLS_DIR}". A path compiled into an object
# makes it a different object in every checkout folder, so a clean clone in a new folder
# (CI) could not take it from the compiler cache. tavro_move_build_paths_to_run_time(), called
# once at the end of the top-level CMakeLists.txt, keeps the definitions as they are written
# but, in the test programs (tavro_add_gtest), the benchmarks, the fuzz targets and the tests'
# support, gives each one whose value names the checkout, the build folder or a built file a value
# read at run time: NAME becomes ::tavro::build_paths::Get("<target>", "NAME") (a const char*
# for the whole run; tests/support/include/testsupport/build_paths.h, included first in those
# targets) and the path itself goes to <build>/tavro-build-paths.txt. The text compiled is the
# same in every folder. The value stays a C string, but no longer a literal: write
# std::string(NAME) + "/file", not NAME "/file".
include_guard(GLOBAL)

function(_tavro_targets_below dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tavro_targets_below("${sub}" sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tavro_move_build_paths_to_run_time)
  _tavro_targets_below("${PROJECT_SOURCE_DIR}" targets)
  set(table "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    # Test programs, benchmarks and the tests' support, which run from the build folder. A
    # program that a test copies elsewhere (a stand-in, a bundle) keeps its paths in its text.
    get_target_property(is_test ${target} TAVRO_TEST_PROGRAM)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH dir "${PROJECT_SOURCE_DIR}" "${dir}")
    if(NOT is_test AND NOT dir MATCHES "^(bench|fuzz|tests/support)(/|$)")
      continue()
    endif()
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    if(NOT definitions)
      continue()
    endif()
    set(moved FALSE)
    set(kept "")
    foreach(definition IN LISTS definitions)
      if(definition MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"(.*)\"$")
        set(name "${CMAKE_MATCH_1}")
        set(value "${CMAKE_MATCH_2}")
        string(FIND "${value}" "${PROJECT_SOURCE_DIR}" in_source)
        string(FIND "${value}" "${PROJECT_BINARY_DIR}" in_build)
        string(FIND "${value}" "$<TARGET_FILE" built_file)
        if(NOT in_source EQUAL -1 OR NOT in_build EQUAL -1 OR NOT built_file EQUAL -1)
          list(APPEND kept "${name}=::tavro::build_paths::Get(\"${target}\",\"${name}\")")
          string(APPEND table "${target}\t${name}\t${value}\n")
          set(moved TRUE)
          continue()
        endif()
      endif()
      list(APPEND kept "${definition}")
    endforeach()
    if(moved)
      set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${kept}")
      get_target_property(pch_donor ${target} PRECOMPILE_HEADERS_REUSE_FROM)
      if(pch_donor)
        continue()
      endif()
      target_compile_options(${target} PRIVATE
        "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/support/include/testsupport/build_paths.h")
    endif()
  endforeach()
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/tavro-build-paths.txt" CONTENT "${table}")
endfunction()
