# nlohmann-json (header only, Debian's nlohmann-json3-dev).
# Its headers are exposed through a directory of their own: adding /usr/include itself would put
# the host's C headers ahead of MinGW's in the cross build.
set(QUARNEL_NLOHMANN_INCLUDE ${CMAKE_BINARY_DIR}/_deps/nlohmann_json/include)
file(MAKE_DIRECTORY ${QUARNEL_NLOHMANN_INCLUDE})
file(CREATE_LINK /usr/include/nlohmann ${QUARNEL_NLOHMANN_INCLUDE}/nlohmann SYMBOLIC)
add_library(quarnel_nlohmann_json INTERFACE)
target_include_directories(quarnel_nlohmann_json SYSTEM INTERFACE ${QUARNEL_NLOHMANN_INCLUDE})

# The fuzz build has neither tests nor benchmarks.
if(NOT QUARNEL_FUZZ)
  # GoogleTest is built from the sources of Debian's googletest package, once per preset,
  # so the cross build and the sanitizer builds each get a library built their own way.
  set(QUARNEL_GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${QUARNEL_GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)

  # Google Benchmark is host-only; the Windows build measures with bench/harness.h.
  if(NOT WIN32)
    find_package(benchmark REQUIRED)
  endif()
endif()
