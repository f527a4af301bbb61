// The web files compiled into the binary (the compose page, its style and script, and the
// bridge's page script), by file name.
#pragma once

#include <cstddef>
#include <string>

namespace qab {

struct WebFile {
  const char* name;         // "compose.html"
  const char* contentType;  // "text/html; charset=utf-8"
  const char* data;         // size bytes (and a 0 after them)
  size_t size;
};

// The file called name, or nullptr.
const WebFile* FindWebFile(const std::string& name);

}  // namespace qab
