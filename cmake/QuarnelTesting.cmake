# quarnel_add_gtest(NAME <name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>])
#
# One test executable, one ctest entry. In the Windows build the test runs under Wine
# (the cross-compiling emulator) and depends on the fixture that brings up the build
# tree's private prefix and, at the end of the run, stops its wineserver.
enable_testing()

if(WIN32)
  set(QUARNEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(QUARNEL_WINE_RUN ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUARNEL_WINE_RUN} --prefix ${QUARNEL_WINEPREFIX})
  add_test(NAME wine.prefix.up COMMAND ${QUARNEL_WINE_RUN} --prefix ${QUARNEL_WINEPREFIX} cmd /c exit 0)
  set_tests_properties(wine.prefix.up PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  add_test(NAME wine.prefix.down COMMAND ${QUARNEL_WINE_RUN} --prefix ${QUARNEL_WINEPREFIX} --stop)
  set_tests_properties(wine.prefix.down PROPERTIES FIXTURES_CLEANUP wine)
endif()

function(quarnel_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE quarnel_options quarnel_test_main ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(WIN32)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine
      ENVIRONMENT "WINEPREFIX=${QUARNEL_WINEPREFIX};WINEDEBUG=-all")
  endif()
endfunction()
