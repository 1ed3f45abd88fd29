# The supervisor over a fake process layer (every preset), and over real processes (Windows).
quarnel_add_gtest(NAME supervisor_tests
  SOURCES supervisor_test.cpp
  LIBS quarnel_tools_executor quarnel_test_support
  TIMEOUT 300)
if(WIN32)
  quarnel_add_gtest(NAME supervisor_win_tests
    SOURCES supervisor_win_test.cpp
    LIBS quarnel_tools_executor quarnel_test_support
    TIMEOUT 600)
  add_dependencies(supervisor_win_tests quarnel_fixture)
  quarnel_add_gtest(NAME output_files_win_tests
    SOURCES output_files_win_test.cpp
    LIBS quarnel_tools_executor quarnel_test_support
    TIMEOUT 300)
  add_dependencies(output_files_win_tests quarnel_fixture)
endif()
