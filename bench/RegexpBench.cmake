# PCRE2 is a comparison for the benchmark only; the product never links it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
target_link_libraries(${name} PRIVATE PkgConfig::PCRE2)
