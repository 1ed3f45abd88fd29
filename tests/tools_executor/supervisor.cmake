# The supervisor over a fake process layer (every preset), and over real processes (Windows).
quarnel_add_gtest(NAME supervisor_tests
  SOURCES supervisor_test.cpp
  LIBS quarnel_tools_executor quarnel_test_support
  TIMEOUT 300)
