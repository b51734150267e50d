# tavro_add_gtest(<target> LABELS <label>... SOURCES <file>... [LIBS <lib>...]
#                 [LOCKS <resource>...] [TIMEOUT <seconds>] [OWN_PIDS])
#
# One GoogleTest executable registered with CTest. Labels are those of the test
# plan: unit, gui (needs Xvfb), cups (private cupsd), net (loopback services), e2e; asan marks
# the tests beyond the unit tests that the AddressSanitizer run also runs (the program's quit).
# LOCKS names resources that no two tests may hold at once (CTest's RESOURCE_LOCK): e.g.
# tavro_updater_program, since a start of the updater finds any other copy of the user's.
# OWN_PIDS runs the program in a process namespace of its own (tests/support/own_pids.sh), for
# tests that start the updater: its single-instance check then sees only the test's copies.
# A module's own tests (a tests/ folder beside src/) also see its private headers.
# The ThreadSanitizer run builds only the programs of the tests labelled tsan; the
# AddressSanitizer run only those labelled unit or asan.
if(NOT TARGET tavro_tsan_tests)
  add_custom_target(tavro_tsan_tests)
endif()

function(tavro_add_gtest target)
  cmake_parse_arguments(T "OWN_PIDS" "TIMEOUT" "LABELS;SOURCES;LIBS;LOCKS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${target} ${T_SOURCES})
  set_target_properties(${target} PROPERTIES TAVRO_TEST_PROGRAM TRUE)
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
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
  if(T_OWN_PIDS)
    # CTest starts the program (its listing and each test) through the launcher; where no
    # namespace can be made the tests take turns as before.
    set_target_properties(${target} PROPERTIES
      CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/tests/support/own_pids.sh")
    list(APPEND T_LOCKS tavro_updater_program)
    list(REMOVE_DUPLICATES T_LOCKS)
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
endfunction()
