# The wizard's selection windows and phase one: handlers of the controller, free of any toolkit.
target_sources(installer_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/add_printer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/server_selection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/phase_one.cpp)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(installer_wizard_tests LABELS unit tsan
    SOURCES tests/add_printer_test.cpp tests/server_selection_test.cpp
            tests/phase_one_test.cpp tests/wizard_controller_test.cpp
    LIBS installer_core tavro_test_support)
endif()
