// UTF-8 sequences, as the standard defines the well-formed ones.
#include "text/Utf8.h"

namespace qab {

bool NextUtf8CodePoint(std::string_view text, size_t& at, uint32_t& value) {
  if (at >= text.size()) return false;
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    value = lead;
    ++at;
    return true;
  }
  size_t n;
  uint32_t v, least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 1, v = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 2, v = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 3, v = lead & 0x07, least = 0x10000;
  } else {
    return false;
  }
  if (text.size() - at <= n) return false;
  for (size_t k = 1; k <= n; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[at + k]);
    if ((c & 0xC0) != 0x80) return false;
    v = (v << 6) | (c & 0x3F);
  }
  if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  value = v;
  at += n + 1;
  return true;
}

bool IsValidUtf8(std::string_view text) {
  size_t at = 0;
  uint32_t value = 0;
  while (at < text.size()) {
    // Runs of ASCII, the common case, without decoding.
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    if (!NextUtf8CodePoint(text, at, value)) return false;
  }
  return true;
}

}  // namespace qab
