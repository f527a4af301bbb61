// The version resource block, made by constant expressions from QADDBOOK_VERSION_TEXT.
#include "resources/VersionResource.h"

#include <array>

#ifndef QADDBOOK_VERSION_TEXT
#error "QADDBOOK_VERSION_TEXT must name the project version"
#endif

namespace qab {
namespace {

// Number n (0 to 3) of a dotted version text; 0 when the text has fewer numbers.
constexpr uint16_t VersionPart(const char* text, int n) {
  int part = 0;
  uint32_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.') {
      if (part == n) return static_cast<uint16_t>(value);
      ++part;
      value = 0;
    } else if (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<uint32_t>(*p - '0');
    }
  }
  return part == n ? static_cast<uint16_t>(value) : 0;
}

constexpr uint16_t kVersion[4] = {
    VersionPart(QADDBOOK_VERSION_TEXT, 0), VersionPart(QADDBOOK_VERSION_TEXT, 1),
    VersionPart(QADDBOOK_VERSION_TEXT, 2), VersionPart(QADDBOOK_VERSION_TEXT, 3)};

// Sizes of the parts: a node header is three 16-bit words and a UTF-16 key with its zero, padded
// to a 32-bit boundary.
constexpr size_t kFixedInfoSize = 13 * 4;
constexpr size_t kRootHeader = 40;       // 6 + "VS_VERSION_INFO" (16 units) = 38, padded
constexpr size_t kVarFileInfoHeader = 32;  // 6 + "VarFileInfo" (12 units) = 30, padded
constexpr size_t kVarHeader = 32;          // 6 + "Translation" (12 units) = 30, padded
constexpr size_t kVarSize = kVarHeader + 4;
constexpr size_t kVarFileInfoSize = kVarFileInfoHeader + kVarSize;
constexpr size_t kBlockSize = kRootHeader + kFixedInfoSize + kVarFileInfoSize;

using Block = std::array<unsigned char, kBlockSize>;

constexpr void Put16(Block& b, size_t at, uint16_t v) {
  b[at] = static_cast<unsigned char>(v & 0xFF);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}

constexpr void Put32(Block& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// A node header at at: length, value length, type (0 binary, 1 text) and the key in UTF-16.
constexpr void PutHeader(Block& b, size_t at, size_t length, size_t valueLength, uint16_t type,
                         const char* key) {
  Put16(b, at, static_cast<uint16_t>(length));
  Put16(b, at + 2, static_cast<uint16_t>(valueLength));
  Put16(b, at + 4, type);
  size_t i = 0;
  for (; key[i] != '\0'; ++i) Put16(b, at + 6 + 2 * i, static_cast<uint16_t>(key[i]));
  Put16(b, at + 6 + 2 * i, 0);
}

constexpr uint32_t kSignature = 0xFEEF04BD;
constexpr uint32_t kStructVersion = 0x00010000;
constexpr uint32_t kFileFlagsMask = 0x3F;
constexpr uint32_t kFileOsWindows32 = 0x4;
constexpr uint32_t kFileTypeDll = 0x2;
constexpr uint16_t kLanguageUsEnglish = 0x0409;
constexpr uint16_t kCodePageWindows1252 = 1252;

constexpr Block MakeBlock() {
  Block b{};
  PutHeader(b, 0, kBlockSize, kFixedInfoSize, 0, "VS_VERSION_INFO");
  const uint32_t ms = (uint32_t{kVersion[0]} << 16) | kVersion[1];
  const uint32_t ls = (uint32_t{kVersion[2]} << 16) | kVersion[3];
  const uint32_t fixed[13] = {kSignature, kStructVersion, ms, ls, ms, ls, kFileFlagsMask, 0,
                              kFileOsWindows32, kFileTypeDll, 0, 0, 0};
  for (size_t i = 0; i < 13; ++i) Put32(b, kRootHeader + 4 * i, fixed[i]);
  const size_t varFileInfo = kRootHeader + kFixedInfoSize;
  PutHeader(b, varFileInfo, kVarFileInfoSize, 0, 1, "VarFileInfo");
  const size_t var = varFileInfo + kVarFileInfoHeader;
  PutHeader(b, var, kVarSize, 4, 0, "Translation");
  Put16(b, var + kVarHeader, kLanguageUsEnglish);
  Put16(b, var + kVarHeader + 2, kCodePageWindows1252);
  return b;
}

constexpr Block kBlock = MakeBlock();
static_assert(kBlock[kRootHeader] == 0xBD && kBlock[kRootHeader + 3] == 0xFE,
              "the fixed file information starts with its signature");

}  // namespace

const uint16_t MODULE_VERSION[4] = {kVersion[0], kVersion[1], kVersion[2], kVersion[3]};

const unsigned char* GetVersionResourceBlock(size_t& size) {
  size = kBlock.size();
  return kBlock.data();
}

}  // namespace qab
