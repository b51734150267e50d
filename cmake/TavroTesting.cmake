# tavro_add_gtest(<target> LABELS <label>... SOURCES <file>... [LIBS <lib>...])
#
# One GoogleTest executable registered with CTest. Labels are those of the test
# plan: unit, gui (needs Xvfb), cups (private cupsd), net (loopback services), e2e.
function(tavro_add_gtest target)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${target}
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()
