# The supervisor: slots, watchers and relaunch (cmds), the stop flag and stop sequence (exit),
# process records (exe_cmd) and the signals that end supervision.
target_sources(quarnel_tools_executor PRIVATE cmds.cpp exit.cpp signals.cpp)
if(WIN32)
  target_sources(quarnel_tools_executor PRIVATE exe_cmd_win.cpp signals_win.cpp)
else()
  target_sources(quarnel_tools_executor PRIVATE exe_cmd_posix.cpp signals_posix.cpp)
endif()
