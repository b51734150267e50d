# The SLP message codec. Its source is compiled into the target itself, so the fuzzer
# gets coverage feedback from the parser without instrumenting the whole platform library.
tavro_add_fuzzer(slp_message_fuzz SOURCES slp_message_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/platform/src/slp_message.cpp)
target_include_directories(slp_message_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/platform/include)
