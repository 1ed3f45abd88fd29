# Launch-and-wait through Command against a bare CreateProcessW of the same program.
if(WIN32)
  set(_process_src ${PROJECT_SOURCE_DIR}/src/tools_executor)
  add_executable(bench_process_launch process_launch_bench.cpp ${_process_src}/command_rules.cpp
    ${_process_src}/command_buffer.cpp ${_process_src}/command_win.cpp)
  target_include_directories(bench_process_launch PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(bench_process_launch PRIVATE quarnel_options quarnel_common
    quarnel_test_support)
  add_dependencies(bench_process_launch quarnel_fixture)
endif()
