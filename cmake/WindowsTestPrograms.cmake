# The test programs of the Windows build (included by tests/CMakeLists.txt when WIN32): one .exe per
# folder of tests/ whose sources the Windows build holds, each run whole under Wine as one test
# with the label windows.
set(windows_test_folders addressbook text cache platform win32)

# Test files that cannot hold on Windows stay out of its programs:
# - cache/CacheFileTest.cpp, cache/CachePathTest.cpp: file modes, symbolic links, FIFOs, fork and
#   private mounts of POSIX, and the settings store on hive files (NewFileRegistry), which the
#   Windows build replaces by the system registry; cache/UseStoreTest.cpp for the latter;
# - platform/*Posix*Test.cpp, platform/RegistryHiveTest.cpp, platform/DebugOutputTest.cpp: they
#   test the Linux implementations (descriptors, flock, hive files, FIFOs, syslog);
# - cache/CacheInspectTest.cpp, cache/SealingOpenSslToolTest.cpp: they run the host program and the
#   openssl command line tool, which the Windows build does not hold.
set(windows_excluded_tests
  cache/CacheFileTest.cpp cache/CachePathTest.cpp cache/CacheInspectTest.cpp
  cache/SealingOpenSslToolTest.cpp cache/UseStoreTest.cpp
  platform/FilesPosixTest.cpp platform/HttpPosixTest.cpp platform/RegistryPosixTest.cpp
  platform/ThreadPosixTest.cpp platform/WindowPosixTest.cpp platform/RegistryHiveTest.cpp
  platform/DebugOutputTest.cpp)
set(QADDBOOK_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the test runs")

# The prefix is made once before the programs run: programs started at once on a missing prefix
# would each begin to create it.
add_test(NAME wine_prefix COMMAND wine wineboot --init)
set_tests_properties(wine_prefix PROPERTIES LABELS windows TIMEOUT 600 FIXTURES_SETUP wine_prefix
  ENVIRONMENT "WINEPREFIX=${QADDBOOK_WINEPREFIX};WINEDEBUG=-all")

foreach(child ${windows_test_folders})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/*.cpp)
  foreach(excluded ${windows_excluded_tests})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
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
    FIXTURES_REQUIRED wine_prefix ENVIRONMENT "WINEPREFIX=${QADDBOOK_WINEPREFIX};WINEDEBUG=-all")
endforeach()

# win32/ModuleResourcesTest.cpp reads the built qaddbook.dll, by its path as Wine names it.
if(TARGET win32_tests)
  target_compile_definitions(win32_tests PRIVATE QADDBOOK_DLL="Z:$<TARGET_FILE:qaddbook_dll>")
  add_dependencies(win32_tests qaddbook_dll)
endif()

# qaddbook.dll registers and unregisters through regsvr32 under Wine (cmake/Regsvr32Test.cmake).
# Both tests use a prefix of their own, one at a time, so that the keys they write and remove and
# the delete-at-restart requests of removal touch neither the test programs' prefix nor the DLL of
# the build.
foreach(mode register unregister)
  add_test(NAME qaddbook_dll_${mode}
    COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:qaddbook_dll>
            -DWORK=${CMAKE_BINARY_DIR}/regsvr32-test/${mode} -DMODE=${mode}
            -P ${PROJECT_SOURCE_DIR}/cmake/Regsvr32Test.cmake)
  set_tests_properties(qaddbook_dll_${mode} PROPERTIES LABELS "windows;regsvr32" TIMEOUT 600
    RESOURCE_LOCK regsvr32-prefix
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-regsvr32;WINEDEBUG=-all")
endforeach()
