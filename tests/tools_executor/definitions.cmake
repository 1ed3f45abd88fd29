# Process definitions: decoding, expansion, loading, the executable's directory.
quarnel_add_gtest(NAME exe_cfg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exe_cfg_test.cpp
  LIBS quarnel_tools_executor quarnel_test_support
  TIMEOUT 120)
if(NOT WIN32)
  # The example definitions, read where the sources are (the Windows tests see no such path).
  target_compile_definitions(exe_cfg_test PRIVATE
    QUARNEL_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
endif()
