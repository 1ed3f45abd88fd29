# The supervisor: slots, watchers and relaunch (cmds), the stop flag and stop sequence (exit),
# process records (exe_cmd) and the signals that end supervision.
target_sources(quarnel_tools_executor PRIVATE cmds.cpp exe_cmd.cpp exit.cpp signals.cpp)
if(WIN32)
  target_sources(quarnel_tools_executor PRIVATE signals_win.cpp)
else()
  target_sources(quarnel_tools_executor PRIVATE signals_posix.cpp)
endif()
