// The editing rules of the demo's To field, as plain functions over its UTF-8 text, and the UTF-8
// conversions the screen draws and reads with. Used by the demo screen and the line mode.
#pragma once

#include <cstddef>
#include <string>

namespace qab {

// The field: UTF-8 text and the cursor, a byte offset that always sits at a character boundary.
struct ToField {
  std::string text;
  size_t cursor = 0;
};

// Where the item that suggestions are asked for starts in text: after the last comma or semicolon
// (the delimiters of a recipient list) and past the white space (space, tab, line feed, vertical
// tab, form feed, carriage return) that leads it. text.size() when that item is empty.
size_t LastItemStart(const std::string& text);

// The item from LastItemStart to the end: the prefix the suggestions are for. Trailing white space
// stays, since the user may be typing a second word.
std::string LastItem(const std::string& text);

// The item under the cursor: it starts after the last delimiter before the cursor, past the
// blanks that lead it, and ends at the first delimiter at or after the cursor (or at the end of
// the text). Start and end are byte offsets; start may lie past the cursor when the cursor stands
// in the leading blanks, and start == end for an empty item.
struct ItemSpan {
  size_t start = 0, end = 0;
};
ItemSpan ItemUnderCursor(const ToField& field);

// The text of the item under the cursor: the prefix the suggestions are for. The last item keeps
// its trailing white space (as LastItem); an item that a delimiter follows loses it.
std::string ItemText(const ToField& field);

// Replaces the item under the cursor with recipient. The last item also gets ", " after it and the
// cursor goes to the end, where the next recipient is typed; an item that a delimiter follows is
// replaced up to that delimiter and the cursor goes right after recipient. Everything before the
// item (its delimiter and leading blanks included) stays.
void TakeSuggestion(ToField& field, const std::string& recipient);

// The field's text as it is sent: without an empty last item (nothing but blanks after the last
// delimiter, as a take leaves it), so that the list holds only what the user gave.
std::string SentList(const std::string& text);

// Inserts UTF-8 text at the cursor and moves the cursor past it.
void InsertText(ToField& field, const std::string& text);

// Backspace and Delete remove one whole character before or after the cursor; Left and Right move
// over one whole character; Home and End go to the ends. Each returns false, changing nothing,
// when there is nothing to do.
bool DeleteBack(ToField& field);
bool DeleteForward(ToField& field);
bool MoveLeft(ToField& field);
bool MoveRight(ToField& field);
bool MoveHome(ToField& field);
bool MoveEnd(ToField& field);

// The line editor's kills, as a shell has them: Ctrl-U removes everything before the cursor,
// Ctrl-K everything from the cursor on, Ctrl-W the word before the cursor (the blanks right
// before the cursor, then the characters up to the next blank before them). Each returns false,
// changing nothing, when there is nothing to remove.
bool KillToStart(ToField& field);
bool KillToEnd(ToField& field);
bool KillWordBack(ToField& field);

// The UTF-8 form of one character; "" for a surrogate, a value above U+10FFFF, or NUL.
std::string Utf8FromChar(char32_t c);

// The characters of UTF-8 text; each byte that does not begin a well-formed sequence (a stray
// continuation byte, an overlong or truncated sequence, a surrogate) becomes U+FFFD.
std::u32string CharsFromUtf8(const std::string& text);

// text with every malformed byte replaced by the UTF-8 form of U+FFFD.
std::string ValidUtf8(const std::string& text);

}  // namespace qab
