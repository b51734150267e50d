# The main window's self-update file reader. Its source is compiled into the target itself,
# so the fuzzer gets coverage feedback from the reader without instrumenting the window.
tavro_add_fuzzer(mainwindow_selfupdate_fuzz SOURCES mainwindow_selfupdate_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/updater/app/mainwindow/src/selfupdatefile.cpp
  LIBS updater_foundation tavro_platform)
target_include_directories(mainwindow_selfupdate_fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/updater/app/mainwindow/src)
