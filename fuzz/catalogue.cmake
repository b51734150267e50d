# The check of the updater's message catalogues. Its source is compiled into the target
# itself, so the fuzzer gets coverage feedback from the check without instrumenting the
# application; what the check accepts is then loaded and looked up by the toolkit.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
tavro_add_fuzzer(catalogue_fuzz SOURCES catalogue_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/updater/app/application/src/cataloguecheck.cpp
  LIBS ${wxWidgets_LIBRARIES})
target_include_directories(catalogue_fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/updater/app/application/include ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(catalogue_fuzz PRIVATE ${wxWidgets_DEFINITIONS})
