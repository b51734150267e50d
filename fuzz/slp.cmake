# The SLP message codec. Its source is compiled into the target itself, so the fuzzer
# gets coverage feedback from the parser without instrumenting the whole platform library.
tavro_add_fuzzer(slp_message_fuzz SOURCES slp_message_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/platform/src/slp_message.cpp)
target_include_directories(slp_message_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/platform/include)

# The texts the SLP side reads: an attribute list as the discovery pass reads it, and the
# user agent's slp.conf lines.
tavro_add_fuzzer(slp_reply_fuzz SOURCES slp_reply_fuzz.cpp LIBS installer_core)
target_include_directories(slp_reply_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/platform/slp)
