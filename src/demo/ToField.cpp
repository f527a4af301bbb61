// The To field's editing rules and the UTF-8 conversions of the demo.
#include "demo/ToField.h"

namespace qab {

namespace {

// Both delimiters are ASCII, so a byte match cannot hit the inside of a multi-byte UTF-8
// character.
bool IsListDelimiter(char c) { return c == ',' || c == ';'; }

// Bytes from 0x80 up fail this test whether char is signed or not, so skipping blanks never stops
// within a character. The range '\t' to '\r' covers all five control blanks.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at text[at], or 0 when the byte there does not begin one.
size_t SequenceLength(const std::string& text, size_t at, char32_t& c) {
  // The cast matters where char is signed: a lead byte such as 0xE2 would be negative and fall
  // into the ASCII branch.
  const unsigned char b = static_cast<unsigned char>(text[at]);
  size_t length;
  char32_t min;
  if (b < 0x80) {
    c = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    length = 2, min = 0x80, c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, min = 0x800, c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, min = 0x10000, c = b & 0x07;
  } else {
    // Reached by stray continuation bytes, by 0xC0 and 0xC1, which could only begin overlong
    // forms, and by 0xF5 and above, which would exceed U+10FFFF.
    return 0;
  }
  // Callers keep at below text.size(), so the subtraction cannot wrap.
  if (text.size() - at < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char n = static_cast<unsigned char>(text[at + k]);
    if (!IsContinuation(n)) return 0;
    // Each continuation byte adds six bits. For E2 82 AC, c goes from 2 to 130 to 8364, which is
    // U+20AC.
    c = (c << 6) | (n & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 80 decodes to 0 (overlong), ED A0 80 to the
  // surrogate U+D800, and F4 90 80 80 to 0x110000. c has been written by then, so callers must go
  // by the returned length.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

// The byte length of the character at text[at]: a well-formed sequence, else the one byte.
size_t CharLengthAt(const std::string& text, size_t at) {
  char32_t c;
  const size_t length = SequenceLength(text, at, c);
  return length == 0 ? 1 : length;
}

// The start of the character that ends at text[at] (at > 0).
size_t CharStartBefore(const std::string& text, size_t at) {
  // A character is at most four bytes; step back over up to three continuation bytes and accept
  // the lead byte only when its sequence really reaches at, else the last byte alone is the
  // character (as CharsFromUtf8 counts it).
  for (size_t back = 2; back <= 4 && back <= at; ++back) {
    const size_t start = at - back;
    if (!IsContinuation(static_cast<unsigned char>(text[at - back + 1]))) break;
    if (IsContinuation(static_cast<unsigned char>(text[start]))) continue;
    char32_t c;
    // The length must equal back. In C3 A9 A9 with at = 3, the lead byte at 0 covers two bytes,
    // not three, so the last byte is a character of its own and the result is 2.
    if (SequenceLength(text, start, c) == back) return start;
    break;
  }
  return at - 1;
}

}  // namespace

// Scans from the end with k one past the byte tested, so the unsigned index can stop at 0. In
// "ann; bob" the delimiter at 3 gives 4, and skipping the blank gives 5.
size_t LastItemStart(const std::string& text) {
  size_t start = 0;
  for (size_t k = text.size(); k > 0; --k) {
    if (IsListDelimiter(text[k - 1])) {
      start = k;
      break;
    }
  }
  while (start < text.size() && IsBlank(text[start])) ++start;
  return start;
}

std::string LastItem(const std::string& text) { return text.substr(LastItemStart(text)); }

ItemSpan ItemUnderCursor(const ToField& field) {
  const std::string& text = field.text;
  // A cursor past the end is treated as the end, so both scans stay inside the text.
  const size_t cursor = field.cursor < text.size() ? field.cursor : text.size();
  ItemSpan span;
  for (size_t k = cursor; k > 0; --k) {
    if (IsListDelimiter(text[k - 1])) {
      span.start = k;
      break;
    }
  }
  // The scan begins on the cursor's own byte, so a cursor on a delimiter belongs to the item
  // before it. In "ann, bob, cy" cursor 3 gives the span 0 to 3, and cursor 4 gives 5 to 8.
  span.end = text.size();
  for (size_t k = cursor; k < text.size(); ++k) {
    if (IsListDelimiter(text[k])) {
      span.end = k;
      break;
    }
  }
  while (span.start < span.end && IsBlank(text[span.start])) ++span.start;
  return span;
}

std::string ItemText(const ToField& field) {
  const ItemSpan span = ItemUnderCursor(field);
  size_t end = span.end;
  // span.end is either the text's size or the index of a delimiter, so a smaller value means that
  // a delimiter follows.
  if (end < field.text.size()) {
    while (end > span.start && IsBlank(field.text[end - 1])) --end;
  }
  return field.text.substr(span.start, end - span.start);
}

// With the cursor at the end, taking "bob" in "ann, bo" gives "ann, bob, " and cursor 10. In "an,
// bob" with cursor 2, taking "ann" gives "ann, bob" and cursor 3, without a second delimiter.
void TakeSuggestion(ToField& field, const std::string& recipient) {
  const ItemSpan span = ItemUnderCursor(field);
  if (span.end == field.text.size()) {
    field.text.resize(span.start);
    field.text += recipient;
    field.text += ", ";
    field.cursor = field.text.size();
    return;
  }
  field.text.replace(span.start, span.end - span.start, recipient);
  field.cursor = span.start + recipient.size();
}

// Drops one delimiter at most: "ann, " becomes "ann" and "ann,, " becomes "ann,". Text that does
// not end in a delimiter and blanks comes back unchanged, its trailing blanks included.
std::string SentList(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  if (end == 0 || !IsListDelimiter(text[end - 1])) return text;
  return text.substr(0, end - 1);
}

// text must consist of whole characters and the cursor must not exceed the field's size; otherwise
// the cursor would leave a character boundary, or insert would throw.
void InsertText(ToField& field, const std::string& text) {
  field.text.insert(field.cursor, text);
  field.cursor += text.size();
}

bool DeleteBack(ToField& field) {
  if (field.cursor == 0) return false;
  const size_t start = CharStartBefore(field.text, field.cursor);
  field.text.erase(start, field.cursor - start);
  field.cursor = start;
  return true;
}

bool DeleteForward(ToField& field) {
  if (field.cursor >= field.text.size()) return false;
  field.text.erase(field.cursor, CharLengthAt(field.text, field.cursor));
  return true;
}

bool MoveLeft(ToField& field) {
  if (field.cursor == 0) return false;
  field.cursor = CharStartBefore(field.text, field.cursor);
  return true;
}

bool MoveRight(ToField& field) {
  if (field.cursor >= field.text.size()) return false;
  field.cursor += CharLengthAt(field.text, field.cursor);
  return true;
}

bool MoveHome(ToField& field) {
  if (field.cursor == 0) return false;
  field.cursor = 0;
  return true;
}

bool MoveEnd(ToField& field) {
  if (field.cursor == field.text.size()) return false;
  field.cursor = field.text.size();
  return true;
}

bool KillToStart(ToField& field) {
  if (field.cursor == 0) return false;
  field.text.erase(0, field.cursor);
  field.cursor = 0;
  return true;
}

bool KillToEnd(ToField& field) {
  if (field.cursor >= field.text.size()) return false;
  field.text.resize(field.cursor);
  return true;
}

// Only blanks bound a word; delimiters count as part of it. "ann, bob " with cursor 9 becomes
// "ann, " with cursor 5, while "ann,bob" goes as a whole.
bool KillWordBack(ToField& field) {
  size_t start = field.cursor;
  while (start > 0 && IsBlank(field.text[start - 1])) --start;
  while (start > 0 && !IsBlank(field.text[start - 1])) --start;
  if (start == field.cursor) return false;
  field.text.erase(start, field.cursor - start);
  field.cursor = start;
  return true;
}

std::string Utf8FromChar(char32_t c) {
  std::string out;
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // The lead byte carries the top bits and each later byte six more: U+00E9 gives 0xC0 | 3 = C3,
    // then 0x80 | 0x29 = A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::u32string CharsFromUtf8(const std::string& text) {
  std::u32string out;
  for (size_t at = 0; at < text.size();) {
    char32_t c;
    const size_t length = SequenceLength(text, at, c);
    if (length == 0) {
      out += U'\uFFFD';
      // Only the one byte is skipped, because the next may begin a good character: C3 41 yields
      // U+FFFD and then "A".
      ++at;
    } else {
      out += c;
      at += length;
    }
  }
  return out;
}

std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : CharsFromUtf8(text)) {
    // CharsFromUtf8 yields no surrogates or values out of range, so NUL is the one character for
    // which Utf8FromChar returns nothing. It is added by hand so that it is not lost.
    out += c == 0 ? std::string(1, '\0') : Utf8FromChar(c);
  }
  return out;
}

}  // namespace qab
