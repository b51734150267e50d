# The update-service query: loading the KlovInterface bundle, asking it, choosing the
# item and writing it into the products.
find_package(nlohmann_json 3 REQUIRED)
target_sources(updater_pipeline PRIVATE src/updateservicequery.cpp)
target_link_libraries(updater_pipeline PUBLIC ${CMAKE_DL_LIBS})

if(TAVRO_BUILD_TESTS)
  # Against the real bundle and the sample update service on 127.0.0.1; the bundle is
  # copied into each test's own resources folder.
  tavro_add_gtest(updater_query_tests LABELS unit net GUARDED
    SOURCES tests/query_test.cpp
    LIBS updater_pipeline tavro_test_support tavro_platform nlohmann_json::nlohmann_json)
  add_dependencies(updater_query_tests KlovInterface KlovInterfaceWithoutFree)
  target_compile_definitions(updater_query_tests PRIVATE
    KLOV_BUNDLE_FILE="$<TARGET_FILE:KlovInterface>"
    KLOV_WITHOUT_FREE_FILE="$<TARGET_FILE:KlovInterfaceWithoutFree>"
    UPDATESERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/updateservice/updateservice.py"
    QUERY_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/query")
endif()
