// vCard 3.0 and 4.0: unfolding, content lines, and the few properties the feed needs.
#include "service/VCardReader.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/Utf8Text.h"

namespace qab {
namespace {

// Turns vCard text into contacts and list names in three stages. Unfold joins folded physical
// lines into logical ones, SplitContentLine cuts a logical line into name, parameters and raw
// value, and TakeProperty stores what is needed in a Card. Nothing reaches the book until
// END:VCARD, when AddCard turns the collected Card into a contact or a list. Line numbers travel
// with the text, so an error found late still names the right line. Values stay UTF-8 while they
// are split, unescaped and trimmed, and are converted last.
struct LogicalLine {
  int nLine = 0;
  std::string text;
};

// The physical lines of text joined by the folding rule; empty lines are dropped.
std::vector<LogicalLine> Unfold(std::string_view text) {
  std::vector<LogicalLine> lines;
  int nLine = 0;
  size_t start = 0;
  std::string_view line;
  while (NextLine(text, start, line)) {
    // Counts physical lines, blank and folded ones too, so a logical line carries the number where
    // it began in the file.
    ++nLine;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The join works on bytes before any decoding, so a UTF-8 character cut in two by a fold is
    // whole again. An indented line with nothing before it is kept as a line of its own.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      lines.back().text.append(line.substr(1));
      continue;
    }
    if (line.empty()) continue;
    lines.push_back({nLine, std::string(line)});
  }
  return lines;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

struct ContentLine {
  std::string strName;                  // upper case, group prefix removed
  std::vector<std::string> types;       // TYPE values, upper case
  int nPref = 0;                        // PREF value, 0 when absent
  std::string strValue;                 // raw, still escaped
};

// Splits "group.NAME;PARAM=x,y;PARAM="q":value". False when there is no ":" outside quotes.
bool SplitContentLine(const std::string& line, ContentLine& out) {
  size_t colon = std::string::npos;
  bool bQuoted = false;
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      // The quote is still copied into the part below; it is stripped once the parameters have
      // been separated.
      bQuoted = !bQuoted;
    } else if (!bQuoted && c == ':') {
      colon = i;
      break;
    } else if (!bQuoted && c == ';') {
      parts.emplace_back();
      continue;
    }
    parts.back().push_back(c);
  }
  if (colon == std::string::npos) return false;
  // Later colons belong to the value, since the scan stopped at the first one outside quotes.
  out.strValue = line.substr(colon + 1);
  std::string name = parts[0];
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(0, dot + 1);
  out.strName = Upper(Trim(name));
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string param = parts[i];
    // With the quotes gone, a quoted list splits like a plain one: TYPE="home,pref" gives HOME and
    // PREF.
    param.erase(std::remove(param.begin(), param.end(), '"'), param.end());
    const size_t eq = param.find('=');
    // A bare parameter ("EMAIL;PREF:...") is a type, as older writers put it.
    const std::string key = eq == std::string::npos ? "TYPE" : Upper(Trim(param.substr(0, eq)));
    const std::string value = eq == std::string::npos ? param : param.substr(eq + 1);
    if (key == "TYPE") {
      size_t at = 0;
      // The test is <= so that an empty value, or the end after a last comma, still gives one
      // empty type; at then becomes size + 1 and ends the loop.
      while (at <= value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos) comma = value.size();
        out.types.push_back(Upper(Trim(value.substr(at, comma - at))));
        at = comma + 1;
      }
    } else if (key == "PREF") {
      const int n = std::atoi(value.c_str());
      // Text that is not a number gives 0 and, like a value out of range, leaves nPref as it was.
      if (n >= 1 && n <= 100) out.nPref = n;
    }
  }
  return true;
}

// The pieces of an escaped value cut at each unescaped sep, each unescaped.
std::vector<std::string> SplitValue(const std::string& value, char sep) {
  // Starts with one piece, so the result is never empty and callers may take element 0 unchecked.
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Escapes are handled before the separator test: "a\,b,c" cut at "," gives "a,b" and "c". A
    // backslash before any other character, or at the very end, stays in the text.
    if (c == '\\' && i + 1 < value.size()) {
      const char next = value[i + 1];
      if (next == 'n' || next == 'N') {
        pieces.back().push_back('\n');
        ++i;
        continue;
      }
      if (next == ',' || next == ';' || next == ':' || next == '\\') {
        pieces.back().push_back(next);
        ++i;
        continue;
      }
    }
    if (c == sep) {
      pieces.emplace_back();
      continue;
    }
    pieces.back().push_back(c);
  }
  return pieces;
}

// What has been gathered since BEGIN:VCARD. Properties may come in any order, because AddCard
// interprets them together at the end.
struct Card {
  int nBeginLine = 0;
  bool bGroup = false;
  std::string strFormattedName;
  std::vector<std::string> name;  // N components, unescaped
  bool bHasNickname = false;
  std::string strNickname;
  struct Email {
    int nRank;
    size_t nOrder;
    std::string strAddress;
  };
  std::vector<Email> emails;
  std::vector<std::string> categories;
};

// Call this after splitting and trimming: in a double-byte code page, the second byte of a
// character can equal a backslash.
bool Convert(const std::string& text, int nLine, std::string& out, BookError& error) {
  if (Utf8ToAnsi(text, out)) return true;
  error = {nLine, "the value is not UTF-8"};
  return false;
}

bool TakeProperty(const ContentLine& line, int nLine, Card& card, BookError& error) {
  const std::string& name = line.strName;
  if (name == "VERSION") {
    const std::string version = Trim(line.strValue);
    if (version == "3.0" || version == "4.0") return true;
    error = {nLine, "vCard version " + version + " is not read (3.0 and 4.0 are)"};
    return false;
  }
  if (name == "FN") {
    // Cutting at NUL leaves commas and semicolons in the name, so v[0] is the whole unescaped
    // text.
    const std::vector<std::string> v = SplitValue(line.strValue, '\0');
    return Convert(Trim(v[0]), nLine, card.strFormattedName, error);
  }
  if (name == "N") {
    // A later N replaces the earlier one instead of adding components to it.
    card.name.clear();
    for (const std::string& component : SplitValue(line.strValue, ';')) {
      // Several values of one component ("Jo,Ann") become one text.
      std::string joined;
      for (const std::string& piece : SplitValue(component, ',')) {
        const std::string trimmed = Trim(piece);
        if (trimmed.empty()) continue;
        if (!joined.empty()) joined.push_back(' ');
        joined += trimmed;
      }
      std::string converted;
      if (!Convert(joined, nLine, converted, error)) return false;
      card.name.push_back(converted);
    }
    return true;
  }
  if (name == "NICKNAME") {
    if (card.bHasNickname) return true;
    // Set before the value is looked at, so an empty first NICKNAME still counts as the first.
    card.bHasNickname = true;
    // The raw value is split first, so that "\," stays inside a nickname.
    const std::vector<std::string> pieces = SplitValue(line.strValue, ',');
    return Convert(Trim(pieces[0]), nLine, card.strNickname, error);
  }
  if (name == "EMAIL") {
    std::string address;
    if (!Convert(Trim(SplitValue(line.strValue, '\0')[0]), nLine, address, error)) return false;
    if (address.empty()) return true;
    // 101 sorts behind the weakest stated preference, PREF=100. A numeric PREF wins over
    // TYPE=pref.
    int nRank = 101;
    if (line.nPref > 0) {
      nRank = line.nPref;
    } else if (std::find(line.types.begin(), line.types.end(), "PREF") != line.types.end()) {
      nRank = 1;
    }
    card.emails.push_back({nRank, card.emails.size(), address});
    return true;
  }
  if (name == "CATEGORIES") {
    for (const std::string& piece : SplitValue(line.strValue, ',')) {
      std::string category;
      if (!Convert(Trim(piece), nLine, category, error)) return false;
      if (!category.empty()) card.categories.push_back(category);
    }
    return true;
  }
  if (name == "KIND" || name == "X-ADDRESSBOOKSERVER-KIND") {
    card.bGroup = Upper(Trim(line.strValue)) == "GROUP";
    return true;
  }
  // Skipped values are never converted, so bytes that are not UTF-8 do no harm there.
  return true;
}

void AddCard(Card& card, BookData& book) {
  if (card.bGroup) {
    book.AddList(card.strFormattedName);
    return;
  }
  BookContact contact;
  // N may have fewer components than are asked for; the absent ones read as empty.
  auto component = [&](size_t i) { return i < card.name.size() ? card.name[i] : std::string(); };
  contact.strLastName = component(0);
  contact.strFirstName = component(1);
  contact.strMiddleName = component(2);
  // Only the three parts used here count, so an N holding just a prefix or suffix also falls back
  // to FN.
  if (contact.strFirstName.empty() && contact.strMiddleName.empty() &&
      contact.strLastName.empty()) {
    contact.strFirstName = card.strFormattedName;
  }
  contact.strNickname = card.strNickname;
  // Must be stable to keep file order within a rank: a (no preference), b (PREF=2), c (TYPE=pref)
  // have ranks 101, 2, 1 and come out as c, b, a.
  std::stable_sort(card.emails.begin(), card.emails.end(),
                   [](const Card::Email& a, const Card::Email& b) { return a.nRank < b.nRank; });
  for (const Card::Email& e : card.emails) {
    // Cutting after the sort drops the least preferred addresses, not simply the last in the file.
    if (contact.emails.size() == BOOK_EMAILS_PER_CONTACT) break;
    contact.emails.push_back(e.strAddress);
  }
  book.contacts.push_back(contact);
  for (const std::string& category : card.categories) book.AddList(category);
}

}  // namespace

bool ReadVCardBook(std::string_view text, BookData& book, BookError& error) {
  error = BookError();
  bool bInCard = false;
  Card card;
  for (const LogicalLine& line : Unfold(SkipUtf8Bom(text))) {
    // Fresh for each line: when the split fails, strName stays empty and matches neither BEGIN nor
    // END.
    ContentLine content;
    const bool bSplit = SplitContentLine(line.text, content);
    if (!bSplit && bInCard) {
      error = {line.nLine, "a vCard line needs a \":\" after the property name"};
      return false;
    }
    // BEGIN or END of anything else inside a card goes on to TakeProperty, which ignores it.
    const bool bBegin = content.strName == "BEGIN" && Upper(Trim(content.strValue)) == "VCARD";
    const bool bEnd = content.strName == "END" && Upper(Trim(content.strValue)) == "VCARD";
    if (!bInCard) {
      if (!bSplit || !bBegin) {
        error = {line.nLine, "text outside BEGIN:VCARD and END:VCARD"};
        return false;
      }
      bInCard = true;
      // Clears the previous card's names, addresses and categories, which would otherwise carry
      // over.
      card = Card();
      card.nBeginLine = line.nLine;
      continue;
    }
    if (bBegin) {
      error = {line.nLine, "BEGIN:VCARD inside the card that begins on line " +
                               std::to_string(card.nBeginLine)};
      return false;
    }
    if (bEnd) {
      AddCard(card, book);
      bInCard = false;
      continue;
    }
    if (!TakeProperty(content, line.nLine, card, error)) return false;
  }
  if (bInCard) {
    // Names the line of BEGIN, as the end of the text says nothing about which card was left open.
    error = {card.nBeginLine, "the card has no END:VCARD"};
    return false;
  }
  MakeListNamesWhole(book);
  return true;
}

}  // namespace qab
