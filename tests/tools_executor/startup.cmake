# Start-up and command dispatch, with stand-ins for the loggers and the service host.
quarnel_add_gtest(NAME startup_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
  LIBS quarnel_tools_executor quarnel_test_support)
