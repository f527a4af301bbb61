// The module's version resource, built at compile time from the project version and laid out as
// the system lays a version resource out: the block's length, the key "VS_VERSION_INFO", the fixed
// file information (signature 0xFEEF04BD, structure version, file and product version, flags, file
// type) and the translation table. Read through FindVersionResource (platform/Module.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qab {

// The four numbers of the module's file and product version: the project version (for example
// "0.1.0"), missing numbers 0.
extern const uint16_t MODULE_VERSION[4];

// The block and its length in bytes; the block lives as long as the process.
const unsigned char* GetVersionResourceBlock(size_t& size);

}  // namespace qab
