// UTF-8 decoding into UTF-16, then the code page's own conversion.
#include "service/Utf8Text.h"

#include <cstdint>

#include "platform/CodePage.h"

namespace qab {

// Decodes all of text before out is filled, so a fault near the end still leaves out empty.
bool Utf8ToAnsi(std::string_view text, std::string& out) {
  out.clear();
  std::u16string wide;
  wide.reserve(text.size());
  bool bAscii = true;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      wide.push_back(lead);
      ++i;
      continue;
    }
    bAscii = false;
    size_t n;
    uint32_t value, least;
    // Leads C0 and C1 could only start over-long forms, and those from F5 up lie beyond U+10FFFF.
    // For C3 A9 the value starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF) {
      n = 1, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      n = 2, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      n = 3, value = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // The n continuation bytes must all be there before they are read; i is below the size, so the
    // subtraction cannot wrap.
    if (text.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      value = (value << 6) | (c & 0x3F);
    }
    // least finds over-long forms that the lead byte does not show: E0 80 80 decodes to 0, below
    // 0x800.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    // Values beyond 16 bits need a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and
    // DE00.
    if (value >= 0x10000) {
      value -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(value));
    }
    i += n + 1;
  }
  // Plain ASCII is the same bytes in the code page.
  out = bAscii ? std::string(text) : WideToAnsi(wide);
  return true;
}

std::string_view SkipUtf8Bom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

}  // namespace qab
