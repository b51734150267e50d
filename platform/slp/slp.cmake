# Our SLP user agent (RFC 2608/2614) in the platform library, and its tests.
target_sources(tavro_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/properties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent.cpp)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(platform_slp_agent_tests LABELS unit net
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/slp_agent_test.cpp
    LIBS tavro_platform tavro_presence tavro_test_support)
  target_include_directories(platform_slp_agent_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
