# The Windows build's test programs in the Linux build's suite: when build-win32/ (made by
# scripts/build-windows.sh) holds test programs, each runs under Wine as one test with the label
# windows. Without build-win32/ this adds nothing. Configure again after the first Windows build.
set(windows_build ${PROJECT_SOURCE_DIR}/build-win32)
if(EXISTS ${windows_build}/tests)
  find_program(QADDBOOK_WINE wine)
  file(GLOB windows_programs ${windows_build}/tests/*_tests.exe)
  if(QADDBOOK_WINE AND windows_programs)
    foreach(program ${windows_programs})
      get_filename_component(name ${program} NAME_WE)
      add_test(NAME windows.${name} COMMAND ${QADDBOOK_WINE} ${program})
      set_tests_properties(windows.${name} PROPERTIES LABELS windows TIMEOUT 600
        ENVIRONMENT "WINEPREFIX=${windows_build}/wineprefix;WINEDEBUG=-all")
    endforeach()
  endif()
endif()
