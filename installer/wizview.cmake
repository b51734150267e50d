# The wizard's windows: a library of their own beside the controller, linked into the program.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/view ${CMAKE_CURRENT_BINARY_DIR}/view)
target_link_libraries(tavro_printer_driver_installer PRIVATE installer_view)
