# The supervisor's relaunch gap and stop latency, with the production delays.
if(WIN32)
  add_executable(bench_supervisor supervisor_bench.cpp)
  target_include_directories(bench_supervisor PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(bench_supervisor PRIVATE quarnel_options quarnel_tools_executor
    quarnel_test_support)
  add_dependencies(bench_supervisor quarnel_fixture)
endif()
