// The accent- and case-blind form of words, for the ranked search: every byte of the code page
// folds to the small base letters it stands for ("é" to "e", "ß" to "ss", "Æ" to "ae"), to itself
// as a small letter or digit, or to nothing when it separates words. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qab {

// The fold of one code page byte: 0 to 2 bytes. Empty means the byte is no part of a word
// (white space, punctuation, the address's ".", "_", "-", "+" and "@", signs and symbols).
struct FoldedByte {
  unsigned char length;
  char bytes[2];
  std::string_view View() const { return std::string_view(bytes, length); }
};

// The table of all 256 code page values, made on first use; FoldOf(c) is FoldTable()[c].
const FoldedByte* FoldTable();
inline const FoldedByte& FoldOf(unsigned char c) { return FoldTable()[c]; }

// The folded words of text, in order: each run of bytes that fold to something, folded.
void SplitFoldedWords(std::string_view text, std::vector<std::string>& words);

// Calls onWord(folded word) for each word of text, in order, with a view valid for that call.
template <typename OnWord>
void ForEachFoldedWord(std::string_view text, OnWord onWord) {
  const FoldedByte* table = FoldTable();
  std::string word;
  for (unsigned char c : text) {
    const FoldedByte& f = table[c];
    if (f.length == 0) {
      if (!word.empty()) {
        onWord(std::string_view(word));
        word.clear();
      }
      continue;
    }
    word.append(f.bytes, f.length);
  }
  if (!word.empty()) onWord(std::string_view(word));
}

}  // namespace qab
