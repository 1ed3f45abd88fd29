# The process layer: command (lookup, start, wait, termination) and its portable rules.
target_sources(quarnel_tools_executor PRIVATE command_rules.cpp command_buffer.cpp)
if(WIN32)
  target_sources(quarnel_tools_executor PRIVATE command_win.cpp)
endif()
