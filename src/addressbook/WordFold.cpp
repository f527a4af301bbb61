// The fold table of the ranked search, made once from the code page: a byte's UTF-16 value picks
// its base letters from the list of Latin letters with diacritics below; a cased letter outside
// that list folds to its small form; anything else that is not an ASCII letter or digit separates
// words.
#include "addressbook/WordFold.h"

#include <array>

#include "platform/CodePage.h"

namespace qab {
namespace {

struct LetterBase {
  char16_t unit;
  const char* base;
};

// Latin letters with diacritics, ligatures and the other letters of the Latin-1 and Latin
// Extended-A ranges, with the small base letters they fold to.
constexpr LetterBase kLetters[] = {
    {0x00AA, "a"},  {0x00B5, "m"},  {0x00BA, "o"},  {0x00C0, "a"},  {0x00C1, "a"},  {0x00C2, "a"},
    {0x00C3, "a"},  {0x00C4, "a"},  {0x00C5, "a"},  {0x00C6, "ae"}, {0x00C7, "c"},  {0x00C8, "e"},
    {0x00C9, "e"},  {0x00CA, "e"},  {0x00CB, "e"},  {0x00CC, "i"},  {0x00CD, "i"},  {0x00CE, "i"},
    {0x00CF, "i"},  {0x00D0, "d"},  {0x00D1, "n"},  {0x00D2, "o"},  {0x00D3, "o"},  {0x00D4, "o"},
    {0x00D5, "o"},  {0x00D6, "o"},  {0x00D8, "o"},  {0x00D9, "u"},  {0x00DA, "u"},  {0x00DB, "u"},
    {0x00DC, "u"},  {0x00DD, "y"},  {0x00DE, "th"}, {0x00DF, "ss"}, {0x00E0, "a"},  {0x00E1, "a"},
    {0x00E2, "a"},  {0x00E3, "a"},  {0x00E4, "a"},  {0x00E5, "a"},  {0x00E6, "ae"}, {0x00E7, "c"},
    {0x00E8, "e"},  {0x00E9, "e"},  {0x00EA, "e"},  {0x00EB, "e"},  {0x00EC, "i"},  {0x00ED, "i"},
    {0x00EE, "i"},  {0x00EF, "i"},  {0x00F0, "d"},  {0x00F1, "n"},  {0x00F2, "o"},  {0x00F3, "o"},
    {0x00F4, "o"},  {0x00F5, "o"},  {0x00F6, "o"},  {0x00F8, "o"},  {0x00F9, "u"},  {0x00FA, "u"},
    {0x00FB, "u"},  {0x00FC, "u"},  {0x00FD, "y"},  {0x00FE, "th"}, {0x00FF, "y"},  {0x0100, "a"},
    {0x0101, "a"},  {0x0102, "a"},  {0x0103, "a"},  {0x0104, "a"},  {0x0105, "a"},  {0x0106, "c"},
    {0x0107, "c"},  {0x0108, "c"},  {0x0109, "c"},  {0x010A, "c"},  {0x010B, "c"},  {0x010C, "c"},
    {0x010D, "c"},  {0x010E, "d"},  {0x010F, "d"},  {0x0110, "d"},  {0x0111, "d"},  {0x0112, "e"},
    {0x0113, "e"},  {0x0114, "e"},  {0x0115, "e"},  {0x0116, "e"},  {0x0117, "e"},  {0x0118, "e"},
    {0x0119, "e"},  {0x011A, "e"},  {0x011B, "e"},  {0x011C, "g"},  {0x011D, "g"},  {0x011E, "g"},
    {0x011F, "g"},  {0x0120, "g"},  {0x0121, "g"},  {0x0122, "g"},  {0x0123, "g"},  {0x0124, "h"},
    {0x0125, "h"},  {0x0126, "h"},  {0x0127, "h"},  {0x0128, "i"},  {0x0129, "i"},  {0x012A, "i"},
    {0x012B, "i"},  {0x012C, "i"},  {0x012D, "i"},  {0x012E, "i"},  {0x012F, "i"},  {0x0130, "i"},
    {0x0131, "i"},  {0x0132, "ij"}, {0x0133, "ij"}, {0x0134, "j"},  {0x0135, "j"},  {0x0136, "k"},
    {0x0137, "k"},  {0x0138, "k"},  {0x0139, "l"},  {0x013A, "l"},  {0x013B, "l"},  {0x013C, "l"},
    {0x013D, "l"},  {0x013E, "l"},  {0x013F, "l"},  {0x0140, "l"},  {0x0141, "l"},  {0x0142, "l"},
    {0x0143, "n"},  {0x0144, "n"},  {0x0145, "n"},  {0x0146, "n"},  {0x0147, "n"},  {0x0148, "n"},
    {0x0149, "n"},  {0x014A, "n"},  {0x014B, "n"},  {0x014C, "o"},  {0x014D, "o"},  {0x014E, "o"},
    {0x014F, "o"},  {0x0150, "o"},  {0x0151, "o"},  {0x0152, "oe"}, {0x0153, "oe"}, {0x0154, "r"},
    {0x0155, "r"},  {0x0156, "r"},  {0x0157, "r"},  {0x0158, "r"},  {0x0159, "r"},  {0x015A, "s"},
    {0x015B, "s"},  {0x015C, "s"},  {0x015D, "s"},  {0x015E, "s"},  {0x015F, "s"},  {0x0160, "s"},
    {0x0161, "s"},  {0x0162, "t"},  {0x0163, "t"},  {0x0164, "t"},  {0x0165, "t"},  {0x0166, "t"},
    {0x0167, "t"},  {0x0168, "u"},  {0x0169, "u"},  {0x016A, "u"},  {0x016B, "u"},  {0x016C, "u"},
    {0x016D, "u"},  {0x016E, "u"},  {0x016F, "u"},  {0x0170, "u"},  {0x0171, "u"},  {0x0172, "u"},
    {0x0173, "u"},  {0x0174, "w"},  {0x0175, "w"},  {0x0176, "y"},  {0x0177, "y"},  {0x0178, "y"},
    {0x0179, "z"},  {0x017A, "z"},  {0x017B, "z"},  {0x017C, "z"},  {0x017D, "z"},  {0x017E, "z"},
    {0x017F, "s"},  {0x0192, "f"},
};

std::array<FoldedByte, 256> MakeFoldTable() {
  std::array<FoldedByte, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const unsigned char c = static_cast<unsigned char>(i);
    FoldedByte& f = table[i];
    f.length = 0;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      f.length = 1;
      f.bytes[0] = static_cast<char>(c);
      continue;
    }
    if (c >= 'A' && c <= 'Z') {
      f.length = 1;
      f.bytes[0] = static_cast<char>(c + 32);
      continue;
    }
    if (c < 0x80) continue;
    char16_t unit;
    const char byte = static_cast<char>(c);
    AnsiToWide(&byte, 1, &unit);
    bool found = false;
    for (const LetterBase& letter : kLetters) {
      if (letter.unit != unit) continue;
      for (const char* b = letter.base; *b; ++b) f.bytes[f.length++] = *b;
      found = true;
      break;
    }
    if (found) continue;
    // A letter of another script that the code page holds in two cases folds to its small form.
    if (AnsiToLower(c) != c || AnsiToUpper(c) != c) {
      f.length = 1;
      f.bytes[0] = static_cast<char>(AnsiToLower(c));
    }
  }
  return table;
}

}  // namespace

const FoldedByte* FoldTable() {
  static const std::array<FoldedByte, 256> table = MakeFoldTable();
  return table.data();
}

void SplitFoldedWords(std::string_view text, std::vector<std::string>& words) {
  words.clear();
  ForEachFoldedWord(text, [&](std::string_view w) { words.emplace_back(w); });
}

}  // namespace qab
