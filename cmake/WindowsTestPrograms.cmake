# The test programs of the Windows build (included by tests/CMakeLists.txt when WIN32): one .exe per
# folder of tests/ whose sources the Windows build holds, each run whole under Wine as one test
# with the label windows.
set(QADDBOOK_WINDOWS_TEST_FOLDERS addressbook text CACHE STRING "Folders of tests/ built for Windows")
set(QADDBOOK_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the test runs")

foreach(child ${QADDBOOK_WINDOWS_TEST_FOLDERS})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/*.cpp)
  if(NOT sources)
    continue()
  endif()
  set(target ${child}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE libqaddbook GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE QADDBOOK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # The emulator (wine) runs the program; the prefix is the build's own.
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES LABELS "windows;${child}" TIMEOUT 600
    ENVIRONMENT "WINEPREFIX=${QADDBOOK_WINEPREFIX};WINEDEBUG=-all")
endforeach()
