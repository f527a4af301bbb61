# slapd on loopback comes from the tests' harness (tests/service/SlapdServer.h), whose command
# runner also knows the qaddbook executable.
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(${name} PRIVATE QADDBOOK_BINARY="$<TARGET_FILE:qaddbook>")
