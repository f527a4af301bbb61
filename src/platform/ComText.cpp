// Text conversions at the scripting boundary and the module's lock count; built on the BSTR
// functions, so the same code serves every object model.
#include <atomic>
#include <string>

#include "platform/CodePage.h"
#include "platform/Com.h"

namespace qab {

namespace {

std::atomic<LONG> g_lModuleLocks{0};

BSTR ToBstr(const std::u16string& wide) {
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The code point of the well-formed sequence at text[i] and its length; 0 length when the bytes
// there are no well-formed sequence (overlong forms, surrogates and values past U+10FFFF are not).
size_t DecodeUtf8(const std::string& text, size_t i, uint32_t& cp) {
  const unsigned char b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

BSTR NarrowToBstr(const std::string& text) {
  // Every byte is one unit: the string is made in place, without a wide copy first.
  BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
  if (bstr != nullptr) AnsiToWide(text.data(), text.size(), bstr);
  return bstr;
}

std::string BstrToNarrow(BSTR text) {
  if (text == nullptr) return std::string();
  return WideToAnsi(std::u16string_view(text, SysStringLen(text)));
}

BSTR Utf8ToBstr(const std::string& text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(text, i, cp);
    if (len == 0) {
      wide.push_back(0xFFFD);
      ++i;
      continue;
    }
    i += len;
    if (cp < 0x10000) {
      wide.push_back(static_cast<char16_t>(cp));
    } else {
      cp -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
  return ToBstr(wide);
}

std::string BstrToUtf8(BSTR text) {
  std::string out;
  const UINT len = SysStringLen(text);
  out.reserve(len);
  for (UINT i = 0; i < len; ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < len && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

LONG ModuleLock() { return ++g_lModuleLocks; }
LONG ModuleUnlock() { return --g_lModuleLocks; }
LONG ModuleLockCount() { return g_lModuleLocks.load(); }

}  // namespace qab
