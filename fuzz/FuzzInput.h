// Cuts one fuzz input into the pieces a target needs, and the check that stops a target on a
// broken rule. Every Take gives what is left when the input runs short, so any input is usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Stops the run with a report when cond is false; the fuzzing engine keeps the input as a crash.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (false)

namespace qab {
namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size)
      : m_rest(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size) {}

  bool empty() const { return m_rest.empty(); }
  std::string_view Rest() const { return m_rest; }

  // The next byte, or 0 at the end.
  uint8_t TakeByte() {
    if (m_rest.empty()) return 0;
    const uint8_t b = static_cast<uint8_t>(m_rest[0]);
    m_rest.remove_prefix(1);
    return b;
  }

  // The bytes before the next sep (which is consumed too), or all the rest when there is none.
  std::string TakeUntil(char sep) {
    const size_t at = m_rest.find(sep);
    std::string piece(m_rest.substr(0, at));
    m_rest.remove_prefix(at == std::string_view::npos ? m_rest.size() : at + 1);
    return piece;
  }

  std::string TakeRest() {
    std::string rest(m_rest);
    m_rest = std::string_view();
    return rest;
  }

 private:
  std::string_view m_rest;
};

// The lines of text: the bytes before each line feed, and the bytes after the last one when there
// are any.
inline std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
    lines.emplace_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace fuzz
}  // namespace qab
