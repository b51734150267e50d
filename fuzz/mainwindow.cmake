# The self-update file's reader. Its source is compiled into the target itself, so the fuzzer
# gets coverage feedback from the reader.
tavro_add_fuzzer(mainwindow_selfupdate_fuzz SOURCES mainwindow_selfupdate_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/updater/foundation/src/selfupdatefile.cpp
  LIBS updater_foundation tavro_platform)
