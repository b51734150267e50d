# The server query through the server-communication frameworks (CadmoraUtility). The
# frameworks' stand-ins (outside/wrln) live in the bundle's Contents/Frameworks, each as
# <name>.framework/Versions/A/<name>; the program is linked against them and finds them
# through its run path, as on the system it was made for.
target_sources(installer_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/server_query.cpp)
target_link_libraries(installer_core PUBLIC wrln10 wrlncore wrlnzuvm)

set(TAVRO_INSTALLER_FRAMEWORKS "${TAVRO_INSTALLER_APP}/Contents/Frameworks" CACHE INTERNAL
  "the frameworks folder of the installer's bundle")
set(_tavro_framework_rpath "")
foreach(framework wrlncore wrln10 wrlnzuvm)
  set_target_properties(${framework} PROPERTIES LIBRARY_OUTPUT_DIRECTORY
    "${TAVRO_INSTALLER_FRAMEWORKS}/${framework}.framework/Versions/A")
  list(APPEND _tavro_framework_rpath "$ORIGIN/../Frameworks/${framework}.framework/Versions/A")
endforeach()
# Linked frameworks load with the program, used or not, as on the system it was made for
# (the command line's program and the wizard's alike).
function(tavro_installer_frameworks program)
  target_link_libraries(${program} PRIVATE
    "-Wl,--push-state,--no-as-needed" wrln10 wrlncore wrlnzuvm "-Wl,--pop-state")
  set_target_properties(${program} PROPERTIES TAVRO_BUNDLE_RPATH ON
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${_tavro_framework_rpath}")
endfunction()
tavro_installer_frameworks(tavro_printer_driver_installer)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(installer_server_query_tests LABELS unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/server_query_test.cpp
    LIBS installer_core tavro_test_support)
  target_include_directories(installer_server_query_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests)
  target_compile_definitions(installer_server_query_tests PRIVATE
    TAVRO_SAMPLE_PRINTSERVERS="${TAVRO_SAMPLE_PRINTSERVERS}"
    TAVRO_INSTALLER_BINARY="$<TARGET_FILE:tavro_printer_driver_installer>")
  add_dependencies(installer_server_query_tests tavro_printer_driver_installer)
endif()
