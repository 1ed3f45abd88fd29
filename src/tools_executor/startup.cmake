# Start-up and command dispatch: Init and initLogger (init, logger), RunService (service).
target_sources(quarnel_tools_executor PRIVATE init.cpp logger.cpp service.cpp)
if(WIN32)
  target_sources(quarnel_tools_executor PRIVATE service_win.cpp)
else()
  target_sources(quarnel_tools_executor PRIVATE service_posix.cpp)
endif()
target_link_libraries(quarnel_tools_executor PUBLIC quarnel_service_host)
