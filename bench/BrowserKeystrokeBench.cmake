# The browser tests' driver and child-process helpers, the qaddbook executable it starts, and the
# HTTP client the driver talks through.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/browser ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(${name} PRIVATE QADDBOOK_BINARY="$<TARGET_FILE:qaddbook>")
target_link_libraries(${name} PRIVATE CURL::libcurl OpenSSL::Crypto)
add_dependencies(${name} qaddbook)
