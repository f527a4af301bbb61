// CSV exports through libcsv: the header row maps columns to contact fields.
#include "service/CsvBookReader.h"

#include <csv.h>

#include <algorithm>
#include <string>
#include <vector>

#include "service/Utf8Text.h"

namespace qab {
namespace {

// Turns CSV text into contacts and list names in a BookData. ReadCsvBook feeds the text to libcsv
// piece by piece; the callbacks OnField and OnRowEnd gather fields in a shared CsvState and act
// when a row ends. The first row goes to TakeHeader, which gives each column a role through
// RoleOf, and later rows go to TakeRow, which files their fields by those roles. The callbacks
// return nothing to libcsv, so a rejected row is recorded in the state and ReadCsvBook looks for
// it there. CsvSeparatorOf and IsCsvHeaderRow judge a header row by plain text search, without the
// parser.
enum class Column { kSkip, kFirst, kMiddle, kLast, kFull, kNickname, kEmail, kCategories, kLabels };

struct ColumnRole {
  Column kind = Column::kSkip;
  int nSlot = 0;  // preference order of an address column
};

// Folds ASCII letters only and leaves the bytes of other characters as they are, then trims spaces
// and tabs. Blank text gives an empty name, which matches no column.
std::string Lower(std::string_view text) {
  std::string out;
  for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  const size_t first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return out.substr(first, out.find_last_not_of(" \t") - first + 1);
}

ColumnRole RoleOf(std::string_view header) {
  static const struct {
    const char* name;
    Column kind;
    int nSlot;
  } kNames[] = {
      {"first name", Column::kFirst, 0},        {"given name", Column::kFirst, 0},
      {"first", Column::kFirst, 0},             {"middle name", Column::kMiddle, 0},
      {"additional name", Column::kMiddle, 0},  {"middle", Column::kMiddle, 0},
      {"last name", Column::kLast, 0},          {"family name", Column::kLast, 0},
      {"surname", Column::kLast, 0},            {"last", Column::kLast, 0},
      {"name", Column::kFull, 0},               {"display name", Column::kFull, 0},
      {"full name", Column::kFull, 0},          {"nickname", Column::kNickname, 0},
      {"nick name", Column::kNickname, 0},      {"e-mail address", Column::kEmail, 1},
      {"email address", Column::kEmail, 1},     {"e-mail", Column::kEmail, 1},
      {"email", Column::kEmail, 1},             {"primary email", Column::kEmail, 1},
      {"e-mail 2 address", Column::kEmail, 2},  {"email 2 address", Column::kEmail, 2},
      {"secondary email", Column::kEmail, 2},   {"alternate email 1", Column::kEmail, 2},
      {"e-mail 3 address", Column::kEmail, 3},  {"email 3 address", Column::kEmail, 3},
      {"alternate email 2", Column::kEmail, 3}, {"categories", Column::kCategories, 0},
      {"category", Column::kCategories, 0},     {"group membership", Column::kLabels, 0},
      {"labels", Column::kLabels, 0},
  };
  const std::string name = Lower(header);
  for (const auto& n : kNames) {
    if (name == n.name) return {n.kind, n.nSlot};
  }
  // "E-mail 1 - Value" to "E-mail 9 - Value".
  if (name.size() == 16 && name.compare(0, 7, "e-mail ") == 0 && name[7] >= '1' &&
      name[7] <= '9' && name.compare(8, 8, " - value") == 0) {
    // The digit becomes the slot: "e-mail 2 - value" has 7 + 1 + 8 = 16 characters and gives slot
    // 2, the same as "e-mail 2 address".
    return {Column::kEmail, name[7] - '0'};
  }
  return {};
}

// List columns alone do not make a header, because a contact needs a name or an address to be of
// use.
bool IsUsefulColumn(Column kind) {
  return kind != Column::kSkip && kind != Column::kCategories && kind != Column::kLabels;
}

// The pieces of text between separators, trimmed, empty ones left out.
std::vector<std::string> SplitList(const std::string& text, const std::vector<std::string>& seps) {
  std::vector<std::string> pieces;
  size_t at = 0;
  // The bound includes the size so that a trailing separator ends the loop with one empty piece,
  // which is dropped: "a; b,,c;" cut at ";" and "," gives "a", "b" and "c".
  while (at <= text.size()) {
    size_t next = std::string::npos, sepLength = 0;
    for (const std::string& sep : seps) {
      const size_t found = text.find(sep, at);
      // The earliest separator wins. A separator that is not found gives npos, the largest size_t,
      // so it never replaces a found one.
      if (found < next) next = found, sepLength = sep.size();
    }
    if (next == std::string::npos) next = text.size();
    const std::string piece = text.substr(at, next - at);
    const size_t first = piece.find_first_not_of(" \t");
    if (first != std::string::npos) {
      pieces.push_back(piece.substr(first, piece.find_last_not_of(" \t") - first + 1));
    }
    if (next == text.size()) break;
    at = next + sepLength;
  }
  return pieces;
}

// The parser's state between libcsv's callbacks.
struct CsvState {
  BookData* pBook = nullptr;
  std::vector<std::string> row;
  // One role per header field, skipped columns included, so that an index into row is also an
  // index into roles.
  std::vector<ColumnRole> roles;
  bool bHeaderDone = false;
  int nLine = 1;       // the physical line being handed to libcsv
  int nRowLine = 1;    // the line the current row began on (lines end at line feeds)
  bool bBetweenRows = true;  // no row has begun since the last one ended
  // Once set, OnRowEnd ignores further rows and the loop in ReadCsvBook stops.
  bool bFailed = false;
  BookError error;
};

bool TakeHeader(CsvState& s) {
  bool bUseful = false;
  for (const std::string& name : s.row) {
    s.roles.push_back(RoleOf(name));
    bUseful = bUseful || IsUsefulColumn(s.roles.back().kind);
  }
  if (!bUseful) s.error = {s.nRowLine, "the header row names no name or e-mail column"};
  return bUseful;
}

// Works on locals and touches the book only at the end, so a row rejected for its encoding leaves
// neither a contact nor list names behind.
bool TakeRow(CsvState& s) {
  BookContact contact;
  std::string strFull;
  struct Address {
    int nSlot;
    size_t nOrder;
    std::string strText;
  };
  std::vector<Address> addresses;
  std::vector<std::string> lists;
  bool bAny = false;
  // Rows may be shorter or longer than the header: missing fields count as absent, and fields past
  // the last header column are ignored.
  for (size_t i = 0; i < s.row.size() && i < s.roles.size(); ++i) {
    const ColumnRole role = s.roles[i];
    // Tested before the conversion, so bytes that are not UTF-8 in an unused column do not reject
    // the row. Because empty fields are passed over, a later empty column with the same role does
    // not wipe an earlier value.
    if (role.kind == Column::kSkip || s.row[i].empty()) continue;
    std::string value;
    if (!Utf8ToAnsi(s.row[i], value)) {
      s.error = {s.nRowLine, "field " + std::to_string(i + 1) + " is not UTF-8"};
      return false;
    }
    bAny = true;
    switch (role.kind) {
      case Column::kFirst: contact.strFirstName = value; break;
      case Column::kMiddle: contact.strMiddleName = value; break;
      case Column::kLast: contact.strLastName = value; break;
      case Column::kFull: strFull = value; break;
      case Column::kNickname: contact.strNickname = value; break;
      case Column::kEmail:
        for (const std::string& a : SplitList(value, {" ::: "})) {
          addresses.push_back({role.nSlot, addresses.size(), a});
        }
        break;
      case Column::kCategories:
        for (const std::string& l : SplitList(value, {";", ","})) lists.push_back(l);
        break;
      case Column::kLabels:
        for (const std::string& l : SplitList(value, {" ::: "})) {
          if (l.compare(0, 2, "* ") != 0) lists.push_back(l);
        }
        break;
      case Column::kSkip: break;
    }
  }
  if (!bAny) return true;
  if (contact.strFirstName.empty() && contact.strMiddleName.empty() &&
      contact.strLastName.empty()) {
    contact.strFirstName = strFull;
  }
  // Stability keeps column order, and the order within a field, among equal slots: "c" in slot 2
  // followed by "a ::: b" in slot 1 becomes a, b, c.
  std::stable_sort(addresses.begin(), addresses.end(),
                   [](const Address& a, const Address& b) { return a.nSlot < b.nSlot; });
  for (const Address& a : addresses) {
    if (contact.emails.size() == BOOK_EMAILS_PER_CONTACT) break;
    contact.emails.push_back(a.strText);
  }
  s.pBook->contacts.push_back(contact);
  for (const std::string& l : lists) s.pBook->AddList(l);
  return true;
}

// The field comes as a pointer and a length, not as a terminated string, so it is copied by
// length.
void OnField(void* data, size_t length, void* state) {
  CsvState& s = *static_cast<CsvState*>(state);
  s.row.emplace_back(static_cast<const char*>(data), data == nullptr ? 0 : length);
}

void OnRowEnd(int, void* state) {
  CsvState& s = *static_cast<CsvState*>(state);
  if (!s.bFailed) {
    const bool bOk = s.bHeaderDone ? TakeRow(s) : TakeHeader(s);
    s.bHeaderDone = true;
    s.bFailed = !bOk;
  }
  // Cleared after a failure too, so that fields never run over into the next row.
  s.row.clear();
  s.bBetweenRows = true;
}

// Frees the parser on every path.
class CsvParserHolder {
 public:
  // CSV_STRICT makes a misplaced quote an error instead of text; CSV_STRICT_FINI makes csv_fini
  // report a quoted field still open at the end.
  CsvParserHolder() { m_bReady = csv_init(&m_parser, CSV_STRICT | CSV_STRICT_FINI) == 0; }
  ~CsvParserHolder() {
    if (m_bReady) csv_free(&m_parser);
  }
  // A copy would share the parser's buffer and free it twice.
  CsvParserHolder(const CsvParserHolder&) = delete;
  CsvParserHolder& operator=(const CsvParserHolder&) = delete;
  bool Ready() const { return m_bReady; }
  csv_parser* Get() { return &m_parser; }

 private:
  csv_parser m_parser{};
  bool m_bReady = false;
};

}  // namespace

// A single tab decides at once. Otherwise "Name;E-mail" has one semicolon against no comma and
// gives ";", while a tie, such as a single column, gives ",".
char CsvSeparatorOf(std::string_view headerRow) {
  headerRow = headerRow.substr(0, headerRow.find('\n'));
  if (headerRow.find('\t') != std::string_view::npos) return '\t';
  size_t nCommas = 0, nSemicolons = 0;
  for (char c : headerRow) {
    nCommas += c == ',' ? 1 : 0;
    nSemicolons += c == ';' ? 1 : 0;
  }
  return nSemicolons > nCommas ? ';' : ',';
}

bool IsCsvHeaderRow(std::string_view headerRow, char separator) {
  headerRow = headerRow.substr(0, headerRow.find('\n'));
  size_t at = 0;
  while (at <= headerRow.size()) {
    size_t end = headerRow.find(separator, at);
    if (end == std::string_view::npos) end = headerRow.size();
    std::string name(headerRow.substr(at, end - at));
    name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
    // The row is cut at the line feed, so a CRLF file leaves a carriage return on the last name,
    // which Lower does not trim.
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (IsUsefulColumn(RoleOf(name).kind)) return true;
    at = end + 1;
  }
  return false;
}

bool ReadCsvBook(std::string_view text, BookData& book, BookError& error) {
  error = BookError();
  CsvParserHolder parser;
  if (!parser.Ready()) {
    error = {1, "the CSV parser cannot start"};
    return false;
  }
  CsvState state;
  state.pBook = &book;
  // Must come before parsing, or the mark would stick to the first header name and keep it from
  // matching.
  text = SkipUtf8Bom(text);
  csv_set_delim(parser.Get(), static_cast<unsigned char>(CsvSeparatorOf(text)));
  // One piece up to each line end at a time, so that a fault is known by its line.
  size_t at = 0;
  while (at < text.size() && !state.bFailed) {
    size_t end = text.find_first_of("\r\n", at);
    // A CRLF makes two pieces: the row ends with the carriage return, and the lone line feed then
    // only advances the line count.
    end = end == std::string_view::npos ? text.size() : end + 1;
    const size_t length = end - at;
    // Rows end only at a line end, the last byte of a piece: the next row begins in the first
    // piece after it that holds more than blanks and line ends (blank lines make no row).
    if (state.bBetweenRows &&
        text.substr(at, length).find_first_not_of(" \t\r\n") != std::string_view::npos) {
      state.nRowLine = state.nLine;
      state.bBetweenRows = false;
    }
    // A short count means that libcsv found malformed text; a row refused by the callbacks still
    // counts as consumed.
    if (csv_parse(parser.Get(), text.data() + at, length, OnField, OnRowEnd, &state) != length) {
      error = {state.nLine, std::string("malformed CSV: ") +
                                csv_strerror(csv_error(parser.Get()))};
      return false;
    }
    if (!state.bFailed && text[end - 1] == '\n') ++state.nLine;
    at = end;
  }
  // Delivers a last row that has no line end, so the callbacks can still set bFailed here, and it
  // is checked again below. An unclosed quote is reported at the line where its row began, not at
  // the end of the text.
  if (!state.bFailed && csv_fini(parser.Get(), OnField, OnRowEnd, &state) != 0) {
    error = {state.nRowLine, std::string("malformed CSV: ") +
                                 csv_strerror(csv_error(parser.Get()))};
    return false;
  }
  if (state.bFailed) {
    error = state.error;
    return false;
  }
  MakeListNamesWhole(book);
  return true;
}

}  // namespace qab
