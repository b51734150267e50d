# The wizard's windows: a library of their own beside the controller, in a program of their
# own beside the installer's (src/main.cpp hands the wizard forms over to it), so that a
# command does not load the toolkit.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/view ${CMAKE_CURRENT_BINARY_DIR}/view)
tavro_add_program(tavro_printer_driver_installer_wizard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/wizard_main.cpp
  LIBS installer_view
  OUTPUT_NAME "Tavro Printer Driver Installer Wizard"
  DIST "Volumes/Tavro Printer Driver/Tavro Printer Driver Installer.app/Contents/MacOS")
tavro_installer_frameworks(tavro_printer_driver_installer_wizard)
add_dependencies(tavro_printer_driver_installer tavro_printer_driver_installer_wizard)
