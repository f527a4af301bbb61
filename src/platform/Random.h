// The system's random source, for salts that must never repeat. Callable from any thread.
#pragma once

#include <cstddef>

namespace qab {

// Fills p[0, n) with bytes of the system's random source, waiting until the source is seeded.
// True on success; false (p's contents then undefined) when the source fails.
bool GetSystemRandomBytes(unsigned char* p, size_t n);

}  // namespace qab
