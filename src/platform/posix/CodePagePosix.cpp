// Windows-1252 stands in for the system ANSI code page on Linux.
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/CodePage.h"

namespace qab {
namespace {

// UTF-16 values of the bytes 0x80 to 0x9F. The five bytes the code page leaves undefined map to
// the C1 control of the same value, so that every byte survives a round trip.
constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t ByteToUnit(unsigned char c) {
  if (c >= 0x80 && c < 0xA0) return kHigh[c - 0x80];
  return c;
}

struct CaseTables {
  std::array<unsigned char, 256> lower;
  std::array<unsigned char, 256> upper;
};

constexpr CaseTables MakeCaseTables() {
  CaseTables t{};
  for (int i = 0; i < 256; ++i) {
    t.lower[i] = static_cast<unsigned char>(i);
    t.upper[i] = static_cast<unsigned char>(i);
  }
  const int pairs[][2] = {{0x8A, 0x9A},   // S with caron
                          {0x8C, 0x9C},   // ligature OE
                          {0x8E, 0x9E},   // Z with caron
                          {0x9F, 0xFF}};  // Y with diaeresis
  for (const auto& p : pairs) {
    t.lower[p[0]] = static_cast<unsigned char>(p[1]);
    t.upper[p[1]] = static_cast<unsigned char>(p[0]);
  }
  for (int c = 'A'; c <= 'Z'; ++c) {
    t.lower[c] = static_cast<unsigned char>(c + 32);
    t.upper[c + 32] = static_cast<unsigned char>(c);
  }
  // 0xD7 and 0xF7 are the signs for times and division; 0xDF has no capital.
  for (int c = 0xC0; c <= 0xDE; ++c) {
    if (c == 0xD7) continue;
    t.lower[c] = static_cast<unsigned char>(c + 32);
    t.upper[c + 32] = static_cast<unsigned char>(c);
  }
  return t;
}

}  // namespace

std::u16string AnsiToWide(const std::string& text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (unsigned char c : text) wide.push_back(ByteToUnit(c));
  return wide;
}

// Every byte's unit, so that a conversion is one look-up per byte.
const std::array<char16_t, 256> kUnits = [] {
  std::array<char16_t, 256> units{};
  for (unsigned c = 0; c < 256; ++c) units[c] = ByteToUnit(static_cast<unsigned char>(c));
  return units;
}();

void AnsiToWide(const char* text, size_t n, char16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen ASCII bytes at a time become their units as they are, widened with zeros.
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    if (_mm_movemask_epi8(bytes) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
  // The rest of a text of sixteen bytes or more: its last sixteen, over units already written.
  if (i < n && n >= 16 && i + 16 > n) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n - 16));
    if (_mm_movemask_epi8(bytes) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 16), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 8), _mm_unpackhi_epi8(bytes, zero));
      return;
    }
  }
  // A shorter one: eight bytes, then its last eight.
  if (n < 16 && i + 8 <= n) {
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + i));
    const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + n - 8));
    if ((_mm_movemask_epi8(first) | _mm_movemask_epi8(last)) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(first, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 8), _mm_unpacklo_epi8(last, zero));
      return;
    }
  }
#endif
  // Eight ASCII bytes at a time become their units as they are; the rest of a text of eight
  // bytes or more is its last eight, over units already written.
  for (; i + 8 <= n; i += 8) {
    uint64_t block;
    std::memcpy(&block, text + i, 8);
    if ((block & 0x8080808080808080ull) != 0) break;
    for (size_t k = 0; k < 8; ++k) out[i + k] = static_cast<unsigned char>(text[i + k]);
  }
  if (i < n && n >= 8 && i + 8 > n) {
    uint64_t block;
    std::memcpy(&block, text + n - 8, 8);
    if ((block & 0x8080808080808080ull) == 0) {
      for (size_t k = n - 8; k < n; ++k) out[k] = static_cast<unsigned char>(text[k]);
      return;
    }
  }
  for (; i < n; ++i) out[i] = kUnits[static_cast<unsigned char>(text[i])];
}

std::string WideToAnsi(const std::u16string& text) { return WideToAnsi(std::u16string_view(text)); }

std::string WideToAnsi(std::u16string_view text) {
  // At most one byte per unit: a short text is written on the stack and made a string once, a
  // longer one in a string as long as the text, cut to what was written.
  char local[32];
  std::string result;
  char* narrow = local;
  if (text.size() > sizeof local) {
    result.resize(text.size());
    narrow = result.data();
  }
  // ASCII first, as it is.
  size_t i = 0;
  while (i < text.size() && text[i] < 0x80) {
    narrow[i] = static_cast<char>(text[i]);
    ++i;
  }
  size_t written = i;
  for (; i < text.size(); ++i) {
    char16_t u = text[i];
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      narrow[written++] = static_cast<char>(u);
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      narrow[written++] = '?';  // a character outside the code page, whole
      ++i;
      continue;
    }
    char mapped = '?';
    for (int k = 0; k < 32; ++k) {
      if (kHigh[k] == u) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    narrow[written++] = mapped;
  }
  if (narrow == local) return std::string(local, written);
  result.resize(written);
  return result;
}

const std::array<unsigned char, 256> kAnsiLowerTable = MakeCaseTables().lower;
const std::array<unsigned char, 256> kAnsiUpperTable = MakeCaseTables().upper;

bool AnsiEqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  const auto& lower = kAnsiLowerTable;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower[static_cast<unsigned char>(a[i])] != lower[static_cast<unsigned char>(b[i])])
      return false;
  }
  return true;
}

}  // namespace qab
