# The supervisor's relaunch gap and stop latency, with the production delays.
if(WIN32)
  add_executable(bench_supervisor supervisor_bench.cpp)
  target_include_directories(bench_supervisor PRIVATE ${PROJECT_SOURCE_DIR}/bench
    ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(bench_supervisor PRIVATE quarnel_options quarnel_tools_executor)
  add_dependencies(bench_supervisor quarnel_fixture)
endif()
