# The process layer. The tests compile its sources themselves, so they build whatever state the
# rest of the package is in.
set(_process_src ${PROJECT_SOURCE_DIR}/src/tools_executor)
quarnel_add_gtest(NAME tools_executor_command_rules_tests
  SOURCES command_rules_test.cpp ${_process_src}/command_rules.cpp
          ${_process_src}/command_buffer.cpp
  LIBS quarnel_common)
if(WIN32)
  quarnel_add_gtest(NAME tools_executor_command_tests
    SOURCES command_test.cpp ${_process_src}/command_rules.cpp ${_process_src}/command_buffer.cpp
            ${_process_src}/command_win.cpp
    LIBS quarnel_common quarnel_test_support quarnel_nlohmann_json)
  add_dependencies(tools_executor_command_tests quarnel_fixture)
endif()
