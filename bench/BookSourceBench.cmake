# Radicale, the CardDAV server of the benchmark, is started by the tests' helper.
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
