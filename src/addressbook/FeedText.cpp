// Capitalize and BlindName, with the setting that holds BlindName's fallback text.
#include "addressbook/FeedText.h"

#include <climits>
#include <cstdint>
#include <mutex>
#include <utility>

namespace qab {
namespace {

constexpr size_t kFallbackLength = 18;
constexpr size_t kBlindedLength = 24;
constexpr size_t kMappedLength = 22;

// The compiled-in fallback, the same on every installation; the host may replace it from its
// settings at start-up.
const char kDefaultFallback[kFallbackLength + 1] = "q7Rm2KxV9pLw4ZtN8c";

// The fallback is set by the host and read on the loader thread, so it is guarded.
std::mutex g_fallbackMutex;
std::string g_fallback = kDefaultFallback;

bool IsAsciiLetterOrDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string Capitalize(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
  return text;
}

std::string BlindName(std::string userName) {
  if (userName.size() < 3) {
    std::lock_guard<std::mutex> lock(g_fallbackMutex);
    userName = g_fallback;
  }
  const size_t n = userName.size();
  std::string out(kBlindedLength, '-');
  for (size_t k = 0; k < kMappedLength; ++k) {
    // Each byte counts as a signed 8-bit value, so bytes of 128 and above make v, and with it r,
    // negative; % truncates towards zero, which keeps r's sign.
    const int32_t b0 = static_cast<int8_t>(userName[(3 * k) % n]);
    const int32_t b1 = static_cast<int8_t>(userName[(3 * k + 1) % n]);
    const int32_t b2 = static_cast<int8_t>(userName[(3 * k + 2) % n]);
    const int32_t v = b0 + 256 * b1 + 65536 * b2;
    const int32_t r = v % 62;
    int32_t c;
    if (r < 26) {
      c = 97 + r;
    } else if (r < 52) {
      c = 39 + r;
    } else {
      c = r - 4;
    }
    out[k] = static_cast<char>(static_cast<unsigned char>(c));
  }
  return out;
}

bool SetBlindNameFallback(std::string text) {
  if (text.size() != kFallbackLength) return false;
  for (unsigned char c : text) {
    if (!IsAsciiLetterOrDigit(c)) return false;
  }
  std::lock_guard<std::mutex> lock(g_fallbackMutex);
  g_fallback = std::move(text);
  return true;
}

void ResetBlindNameFallback() {
  std::lock_guard<std::mutex> lock(g_fallbackMutex);
  g_fallback = kDefaultFallback;
}

int32_t ReadDecimalNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool bNegative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    bNegative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (bNegative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace qab
