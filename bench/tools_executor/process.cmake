# Launch-and-wait through Command against a bare CreateProcessW of the same program.
if(WIN32)
  add_executable(bench_process_launch process_launch_bench.cpp)
  target_include_directories(bench_process_launch PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(bench_process_launch PRIVATE quarnel_options quarnel_tools_executor
    quarnel_test_support)
  add_dependencies(bench_process_launch quarnel_fixture)
endif()
