# Compiler settings shared by every target of the project.
add_library(quarnel_options INTERFACE)
target_compile_options(quarnel_options INTERFACE -Wall -Wextra -Wshadow -Wconversion)
if(QUARNEL_WERROR)
  target_compile_options(quarnel_options INTERFACE -Werror)
endif()

if(WIN32)
  # Wide-character Win32 API throughout; the pinned Windows version lives in src/win/windows.h.
  target_compile_definitions(quarnel_options INTERFACE UNICODE _UNICODE)
  target_link_options(quarnel_options INTERFACE -static)
elseif(QUARNEL_SANITIZE)
  set(_san -fsanitize=${QUARNEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()
