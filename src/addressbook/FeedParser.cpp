// The feed parser: turns the tab-separated feed body, piece by piece, into the header values and
// the entries of the address book.
#include <cstdint>
#include <string>
#include <string_view>

#include "addressbook/FeedText.h"
#include "addressbook/QAddressBook.h"
#include "text/Validators.h"

namespace qab {
namespace {

constexpr char kLineFeed = '\n';
constexpr char kTab = '\t';

// The fields of one line. A tab as the last byte ends the line with one more, empty, field.
class FieldSplitter {
 public:
  explicit FieldSplitter(std::string_view line) : m_line(line) {}

  // The next field, false after the last.
  bool Next(std::string_view& field) {
    if (m_bDone) return false;
    const size_t tab = m_line.find(kTab, m_pos);
    if (tab == std::string_view::npos) {
      field = m_line.substr(m_pos);
      m_bAfterFinalTab = m_pos > 0 && m_pos == m_line.size();
      m_bDone = true;
    } else {
      field = m_line.substr(m_pos, tab - m_pos);
      m_pos = tab + 1;
    }
    return true;
  }

  // True when the field Next gave last is the empty one that a tab as the line's last byte
  // makes: it counts as a field but holds no value.
  bool AfterFinalTab() const { return m_bAfterFinalTab; }

 private:
  std::string_view m_line;
  size_t m_pos = 0;
  bool m_bDone = false;
  bool m_bAfterFinalTab = false;
};

// One component of a dotted version, taken off the front of text. False when text begins with a
// dot. bDot tells whether text held a dot; without one, text becomes "0" so that a missing
// component counts as 0.
bool TakeVersionComponent(std::string& text, int32_t& component, bool& bDot) {
  const size_t dot = text.find('.');
  if (dot == 0) return false;
  bDot = dot != std::string::npos;
  component = ReadDecimalNumber(std::string_view(text).substr(0, bDot ? dot : std::string::npos));
  if (bDot) {
    text.erase(0, dot + 1);
  } else {
    text = "0";
  }
  return true;
}

// The contact being read from one line; every field empty at the start of each line.
struct FeedContact {
  std::string FirstName;
  std::string MiddleName;
  std::string LastName;
  std::string Nickname;
  std::string Email1;
  std::string Email2;
  std::string Email3;
};

}  // namespace

bool QAddressBook::IsVersionOlder(std::string required, std::string actual) const {
  for (;;) {
    int32_t actualComponent = 0;
    int32_t requiredComponent = 0;
    bool bActualDot = false;
    bool bRequiredDot = false;
    if (!TakeVersionComponent(actual, actualComponent, bActualDot)) return true;
    if (!TakeVersionComponent(required, requiredComponent, bRequiredDot)) return true;
    if (requiredComponent > actualComponent) return true;
    if (requiredComponent < actualComponent) return false;
    if (!bActualDot && !bRequiredDot) return false;
  }
}

namespace {

// Everything the parser needs of the address book while it reads lines.
class LineReader {
 public:
  LineReader(QAddressBook& book, int32_t& lLastModified, int32_t& lRequestTime,
             std::string& strStatus, std::string& strVersion, std::string& strFeedKey)
      : m_book(book),
        m_lLastModified(lLastModified),
        m_lRequestTime(lRequestTime),
        m_strStatus(strStatus),
        m_strVersion(strVersion),
        m_strFeedKey(strFeedKey) {}

  // False when the header's version is refused; the later fields are then not read. The empty
  // field after a final tab counts for the field count but sets nothing: its output keeps the
  // value it had, and as field 1 it is no version to check.
  bool ReadHeaderLine(std::string_view line) {
    FieldSplitter fields(line);
    std::string_view field;
    int count = 0;
    for (; fields.Next(field); ++count) {
      if (fields.AfterFinalTab()) continue;
      switch (count) {
        case 1:
          m_strVersion.assign(field);
          if (!IsValidVersion(m_strVersion) ||
              m_book.IsVersionOlder(m_book.m_strFeedFormatVersion, m_strVersion)) {
            return false;
          }
          break;
        case 2:
          m_strStatus.assign(field);
          break;
        case 3:
          m_lLastModified = ReadDecimalNumber(field);
          break;
        case 5:
          m_lRequestTime = ReadDecimalNumber(field);
          break;
        case 6:
          m_strFeedKey.assign(field);
          break;
        default:
          break;
      }
    }
    // A shared-data feed of exactly six fields brings no key of its own: the user name stands in.
    if (count == 6 && !m_book.m_strSharedDataURL.empty()) {
      m_strFeedKey = BlindName(m_book.m_strUserName);
    }
    return true;
  }

  void ReadBodyLine(std::string_view line) {
    if (!line.empty() && line[0] == '-') {
      ReadListLine(line);
    } else {
      ReadContactLine(line);
    }
  }

 private:
  // Every extractor needs at least one byte to match, so an empty field is never handed to one.
  std::string Email(std::string_view field) {
    return field.empty() ? std::string() : m_book.ExtractEmailAddress(std::string(field));
  }
  std::string NameToken(std::string_view field) {
    return field.empty() ? std::string() : m_book.ExtractNameToken(std::string(field));
  }
  std::string DisplayName(std::string_view field) {
    return field.empty() ? std::string() : m_book.ExtractDisplayName(std::string(field));
  }

  void ReadListLine(std::string_view line) {
    FieldSplitter fields(line);
    std::string_view field;
    std::string_view name;
    int count = 0;
    for (; fields.Next(field); ++count) {
      if (count == 1) name = field;
    }
    if (count != 2) return;
    std::string list = NameToken(name);
    if (list.empty()) return;
    list += " (list)";
    m_book.AddEntry(std::move(list));
  }

  void ReadContactLine(std::string_view line) {
    FeedContact& c = m_contact;
    c.FirstName.clear();
    c.MiddleName.clear();
    c.LastName.clear();
    c.Nickname.clear();
    c.Email1.clear();
    c.Email2.clear();
    c.Email3.clear();
    FieldSplitter fields(line);
    std::string_view field;
    for (int index = 0; index <= 7 && fields.Next(field); ++index) {
      switch (index) {
        case 1:
          c.FirstName = DisplayName(field);
          break;
        case 2:
          c.MiddleName = DisplayName(field);
          break;
        case 3:
          c.LastName = DisplayName(field);
          break;
        case 4:
          c.Nickname = NameToken(field);
          break;
        case 5:
          c.Email1 = Email(field);
          break;
        case 6:
          c.Email2 = Email(field);
          break;
        case 7:
          c.Email3 = Email(field);
          break;
        default:
          break;
      }
    }

    const std::string* addresses[3];
    int addressCount = 0;
    for (const std::string* e : {&c.Email1, &c.Email2, &c.Email3}) {
      if (!e->empty()) addresses[addressCount++] = e;
    }
    if (addressCount == 0) return;

    std::string displayName;
    for (const std::string* name : {&c.FirstName, &c.MiddleName, &c.LastName}) {
      if (name->empty()) continue;
      if (!displayName.empty()) displayName += ' ';
      displayName += Capitalize(*name);
    }

    const std::string& primary = *addresses[0];
    m_book.AddEntry(primary);
    if (!c.Nickname.empty()) m_book.AddEntry(Capitalize(c.Nickname) + " (nickname)");
    if (!displayName.empty()) m_book.AddEntry(displayName + " <" + primary + ">");
    if (!m_book.m_bAllEmailsPerContact) return;
    if (addressCount >= 2) {
      const std::string& second = *addresses[1];
      m_book.AddEntry(second + "(2)");
      if (!displayName.empty()) m_book.AddEntry(displayName + "-2 <" + second + ">");
    }
    // The third address exists only when all three fields gave one.
    if (addressCount == 3) {
      m_book.AddEntry(c.Email3 + "(3)");
      if (!displayName.empty()) m_book.AddEntry(displayName + "-3 <" + c.Email3 + ">");
    }
  }

  QAddressBook& m_book;
  int32_t& m_lLastModified;
  int32_t& m_lRequestTime;
  std::string& m_strStatus;
  std::string& m_strVersion;
  std::string& m_strFeedKey;
  FeedContact m_contact;
};

}  // namespace

bool QAddressBook::ParseFeedText(std::string& text, bool bFirstPiece, int32_t& lLastModified,
                                 int32_t& lRequestTime, std::string& strStatus,
                                 std::string& strVersion, std::string& strFeedKey) {
  LineReader reader(*this, lLastModified, lRequestTime, strStatus, strVersion, strFeedKey);
  size_t lineFeed = text.find(kLineFeed);
  if (lineFeed == std::string::npos) {
    // A later piece without a line feed waits for more bytes; a first one is the whole header
    // line, so that a body of the header alone needs no line feed.
    if (!bFirstPiece) return true;
    if (!reader.ReadHeaderLine(text)) return false;
    text.clear();
    return true;
  }

  bool bHeader = bFirstPiece;
  size_t lineStart = 0;  // also how much of the text is consumed
  while (lineFeed != std::string::npos) {
    const std::string_view line(text.data() + lineStart, lineFeed - lineStart);
    if (bHeader) {
      // The header is the first line of the body, so nothing has been added yet when it fails.
      if (!reader.ReadHeaderLine(line)) return false;
      bHeader = false;
    } else if (!line.empty()) {
      reader.ReadBodyLine(line);
    }
    lineStart = lineFeed + 1;
    // The next line's end is searched from the byte after its first, so a line feed that directly
    // follows a line feed begins the next line instead of ending an empty one.
    lineFeed = lineFeed + 2 <= text.size() ? text.find(kLineFeed, lineFeed + 2) : std::string::npos;
  }
  text.erase(0, lineStart);
  return true;
}

}  // namespace qab
