# The end-to-end tests against the Windows build (label windows): the Linux build's e2e test
# program runs with QADDBOOK_E2E_WINDOWS set, so that its pages are `wine qaddbook-host.exe` over
# the registered qaddbook.dll while the service stays the Linux `qaddbook serve`
# (tests/e2e/E2eFixture.h). QADDBOOK_LINUX_BUILD names the Linux build folder that holds the
# program and qaddbook (scripts/build.sh makes it). One prefix of its own, prepared once by
# cmake/WineE2eSetup.cmake; the tests of the program run one after the other in one entry, since
# they share it.
get_filename_component(linux_build_default ${CMAKE_BINARY_DIR}/../build ABSOLUTE)
set(QADDBOOK_LINUX_BUILD ${linux_build_default} CACHE PATH
    "Linux build folder whose e2e test program runs against the Windows build")
set(e2e_prefix ${CMAKE_BINARY_DIR}/wineprefix-e2e)
set(e2e_program ${QADDBOOK_LINUX_BUILD}/tests/e2e_tests)
if(NOT EXISTS ${e2e_program})
  message(STATUS "No ${e2e_program} yet: the e2e tests under Wine need the Linux build")
endif()

add_test(NAME qaddbook_e2e_wine_setup
  COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:qaddbook_dll>
          -P ${PROJECT_SOURCE_DIR}/cmake/WineE2eSetup.cmake)
set_tests_properties(qaddbook_e2e_wine_setup PROPERTIES LABELS "windows;e2e" TIMEOUT 600
  FIXTURES_SETUP wine-e2e RESOURCE_LOCK wine-e2e-prefix
  ENVIRONMENT "WINEPREFIX=${e2e_prefix};WINEDEBUG=-all")

add_test(NAME qaddbook_e2e_wine COMMAND ${e2e_program})
set_tests_properties(qaddbook_e2e_wine PROPERTIES LABELS "windows;e2e" TIMEOUT 1800
  FIXTURES_REQUIRED wine-e2e RESOURCE_LOCK wine-e2e-prefix
  ENVIRONMENT "QADDBOOK_E2E_WINDOWS=${CMAKE_BINARY_DIR};WINEPREFIX=${e2e_prefix};WINEDEBUG=-all")
# The host program must be built before the run.
add_custom_target(qaddbook_e2e_wine_parts ALL DEPENDS qaddbook_host qaddbook_dll)
