# tavro_add_gtest(<target> LABELS <label>... SOURCES <file>... [LIBS <lib>...]
#                 [LOCKS <resource>...] [TIMEOUT <seconds>] [OWN_PIDS] [GUARDED])
#
# One GoogleTest executable registered with CTest. Labels are those of the test
# plan: unit, gui (needs Xvfb), cups (private cupsd), net (loopback services), e2e; asan marks
# the tests beyond the unit tests that the AddressSanitizer run also runs (the updater
# program's road, overlap, overlap-boxes, quit and quit-during-box tests, the main window's
# overlap road).
# LOCKS names resources that no two tests may hold at once (CTest's RESOURCE_LOCK): e.g.
# tavro_updater_program, since a start of the updater finds any other copy of the user's.
# Every test program runs through tests/support/own_pids.sh: in a process namespace of its own
# where one can be made, so that whatever it started (a display, a private cupsd, a sample
# service, the programs under test) ends with it, with its temporary folders in memory that goes
# with it, however it ends (a unit test killed by CTest's time-out too). OWN_PIDS
# marks tests that start the updater: its single-instance check then sees only the test's copies,
# and such tests run side by side. Where no namespace can be made (not root, or no unshare) they
# take turns through the lock tavro_updater_program instead.
# GUARDED marks programs that start helpers (a scheduler, sample services, daemons in a
# namespace): the program's guard (testsupport/program_guard.h) starts before their first test,
# so that a run by hand or by a script that is interrupted, killed or ends on a failed check
# leaves none of them running and none of its folders, where no namespace ends them.
# A module's own tests (a tests/ folder beside src/) also see its private headers.
# The ThreadSanitizer run builds only the programs of the tests labelled tsan (the target
# tavro_tsan_tests); the AddressSanitizer run only those labelled unit or asan and the fuzz
# targets' replays (tavro_asan_tests), with what they name in add_dependencies.

# Decided once per configuration, as own_pids.sh decides it for each run.
if(NOT DEFINED tavro_own_pids_work)
  set(tavro_own_pids_work FALSE)
  execute_process(COMMAND id -u OUTPUT_VARIABLE tavro_uid OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  if(tavro_uid STREQUAL "0")
    execute_process(COMMAND unshare --pid --fork --mount-proc --kill-child -- true
                    RESULT_VARIABLE tavro_unshare OUTPUT_QUIET ERROR_QUIET)
    if(tavro_unshare EQUAL 0)
      set(tavro_own_pids_work TRUE)
    endif()
  endif()
endif()

if(NOT TARGET tavro_tsan_tests)
  add_custom_target(tavro_tsan_tests)
endif()
if(NOT TARGET tavro_asan_tests)
  add_custom_target(tavro_asan_tests)
endif()

# The test framework, the standard library and (in the programs built with it) the toolkit were
# most of a test file's compile time: each build folder precompiles them once, in two flavours,
# and every test program reuses one (tavro_use_test_pch). GCC only: the fuzz targets' clang
# build has no test programs.
option(TAVRO_TEST_PCH "Precompile the headers the test programs share (GCC)" ON)
# The optimisation of the test programs' own sources; their precompiled headers must match it.
set(tavro_test_optimise -O0)
if(TAVRO_TEST_PCH AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(TAVRO_TEST_PCH OFF)
endif()

function(tavro_add_gtest target)
  cmake_parse_arguments(T "OWN_PIDS;GUARDED" "TIMEOUT" "LABELS;SOURCES;LIBS;LOCKS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${target} ${T_SOURCES})
  set_target_properties(${target} PROPERTIES TAVRO_TEST_PROGRAM TRUE)
  # A test program's own code is checks and fixtures, never what runs hot: unoptimised, the
  # test files compile in a fifth less time, the heaviest in a third less. The libraries it
  # tests keep the build's level.
  target_compile_options(${target} PRIVATE ${tavro_test_optimise})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(T_GUARDED)
    target_link_libraries(${target} PRIVATE tavro_guarded_tests)
  endif()
  get_filename_component(module_src "${CMAKE_CURRENT_SOURCE_DIR}/../src" ABSOLUTE)
  if(EXISTS "${module_src}")
    target_include_directories(${target} PRIVATE "${module_src}")
  endif()
  # The sanitizer run runs only the unit tests: the others are not built there (it is the
  # longest build of CI) and not registered, so CTest knows nothing it cannot run.
  if(TAVRO_SANITIZE AND NOT "unit" IN_LIST T_LABELS AND NOT "asan" IN_LIST T_LABELS)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  # CTest starts the program (its listing and each test) through the launcher, which ends what
  # the program started and removes its temporary folders when it ends.
  set(launcher "${PROJECT_SOURCE_DIR}/tests/support/own_pids.sh")
  if(T_OWN_PIDS)
    list(APPEND launcher --updater)
  endif()
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  if(T_OWN_PIDS)
    if(NOT tavro_own_pids_work)
      list(APPEND T_LOCKS tavro_updater_program)
      list(REMOVE_DUPLICATES T_LOCKS)
    endif()
  endif()
  gtest_discover_tests(${target}
    PROPERTIES TIMEOUT ${T_TIMEOUT}
    TEST_LIST ${target}_TESTS
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60)
  # Discovery would split a list of labels into separate properties, so the labels
  # are set by a script that CTest runs after it has read the discovered tests.
  set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  set(lock_property "")
  if(T_LOCKS)
    set(lock_property " RESOURCE_LOCK \"${T_LOCKS}\"")
  endif()
  if(T_OWN_PIDS)
    string(APPEND lock_property " SKIP_RETURN_CODE 77")
  endif()
  file(WRITE "${labels_script}"
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${T_LABELS}\"${lock_property})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(tavro_tsan_tests ${target})
  endif()
  if("unit" IN_LIST T_LABELS OR "asan" IN_LIST T_LABELS)
    add_dependencies(tavro_asan_tests ${target})
  endif()
endfunction()

# tavro_add_test_pch(<anchor source>)
#
# The two targets whose precompiled headers the test programs reuse: tavro_test_pch_plain
# (testsupport/pch/test_headers.h) and tavro_test_pch_wx (testsupport/pch/wx_test_headers.h,
# with the toolkit's definitions). Called once, from tests/support.
function(tavro_add_test_pch anchor)
  if(NOT TAVRO_TEST_PCH)
    return()
  endif()
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
  foreach(flavour plain wx)
    set(donor tavro_test_pch_${flavour})
    add_library(${donor} OBJECT ${anchor})
    # GCC takes a precompiled header only where the code model and every macro it saw are the
    # same: the test programs are executables (-fPIE), -pthread defines _REENTRANT, which the
    # C library's headers test, and optimisation defines __OPTIMIZE__. tavro_use_test_pch
    # gives each test program -pthread too.
    set_target_properties(${donor} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${donor} PRIVATE -fPIE -pthread ${tavro_test_optimise})
    target_link_libraries(${donor} PRIVATE tavro_test_support GTest::gtest GTest::gmock Threads::Threads)
  endforeach()
  target_include_directories(tavro_test_pch_wx SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(tavro_test_pch_wx PRIVATE ${wxWidgets_DEFINITIONS})
  target_compile_options(tavro_test_pch_wx PRIVATE ${wxWidgets_CXX_FLAGS})
  # Named with angle brackets, so that the generated header names no checkout folder and a
  # clone in another folder finds the precompiled header in the compiler cache.
  target_precompile_headers(tavro_test_pch_plain PRIVATE <testsupport/pch/test_headers.h>)
  target_precompile_headers(tavro_test_pch_wx PRIVATE <testsupport/pch/wx_test_headers.h>)
endfunction()

# Whether <target> is compiled with the toolkit's definitions, its own or through the targets
# it links (their public definitions).
function(_tavro_builds_with_wx target out)
  set(queue ${target})
  set(seen "")
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    set(properties INTERFACE_COMPILE_DEFINITIONS INTERFACE_LINK_LIBRARIES)
    if(t STREQUAL target)
      list(APPEND properties COMPILE_DEFINITIONS LINK_LIBRARIES)
    endif()
    foreach(property IN LISTS properties)
      get_target_property(values ${t} ${property})
      if(NOT values)
        continue()
      endif()
      if(property MATCHES "DEFINITIONS$")
        if(values MATCHES "__WXGTK__")
          set(${out} TRUE PARENT_SCOPE)
          return()
        endif()
        continue()
      endif()
      foreach(value IN LISTS values)
        # A static library's private libraries ($<LINK_ONLY:...>) give no definitions.
        if(NOT value MATCHES "^(\\$<|-)")
          list(APPEND queue ${value})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level CMakeLists.txt, when every test program and the
# libraries it links are known: each test program reuses the precompiled headers of its
# flavour. Runs before tavro_move_build_paths_to_run_time, which then leaves out the -include
# of build_paths.h (the precompiled headers hold it, and must come first).
function(tavro_use_test_pch)
  if(NOT TAVRO_TEST_PCH)
    return()
  endif()
  _tavro_targets_below("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(is_test ${target} TAVRO_TEST_PROGRAM)
    if(NOT is_test)
      continue()
    endif()
    _tavro_builds_with_wx(${target} with_wx)
    if(with_wx)
      set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM tavro_test_pch_wx)
    else()
      set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM tavro_test_pch_plain)
    endif()
    target_compile_options(${target} PRIVATE -pthread)
  endforeach()
endfunction()
