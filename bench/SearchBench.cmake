# The entry-by-entry reference walk lives with the tests.
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
