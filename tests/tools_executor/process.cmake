# The process layer: its portable rules everywhere, the Windows commands under Wine.
quarnel_add_gtest(NAME tools_executor_command_rules_tests
  SOURCES command_rules_test.cpp
  LIBS quarnel_tools_executor)
if(WIN32)
  quarnel_add_gtest(NAME tools_executor_command_tests
    SOURCES command_test.cpp
    LIBS quarnel_tools_executor quarnel_test_support quarnel_nlohmann_json)
  add_dependencies(tools_executor_command_tests quarnel_fixture)
endif()
