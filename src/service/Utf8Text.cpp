// UTF-8 decoded into UTF-16, then the code page's own conversion.
#include "service/Utf8Text.h"

#include <cstdint>

#include "platform/CodePage.h"
#include "text/Utf8.h"

namespace qab {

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
    uint32_t value = 0;
    if (!NextUtf8CodePoint(text, i, value)) return false;
    if (value >= 0x10000) {
      value -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(value));
    }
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
