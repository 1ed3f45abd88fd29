# Process definitions: the definition files, their decoding and expansion, and the executable's
# directory.
target_sources(quarnel_tools_executor PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/exe_cfg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfg_json.cpp)
if(WIN32)
  target_sources(quarnel_tools_executor PRIVATE ${CMAKE_CURRENT_LIST_DIR}/file_path_win.cpp)
else()
  target_sources(quarnel_tools_executor PRIVATE ${CMAKE_CURRENT_LIST_DIR}/file_path_posix.cpp)
endif()
