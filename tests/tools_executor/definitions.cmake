# Process definitions: decoding, expansion, loading, the executable's directory.
quarnel_add_gtest(NAME exe_cfg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exe_cfg_test.cpp
  LIBS quarnel_tools_executor quarnel_test_support
  TIMEOUT 120)
