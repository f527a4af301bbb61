// The processing of typed recipient lists: which items are in the address book, and what each
// item stands for as a bare address. Items are looked up through the suggestion search; within
// one call each distinct text is looked up once, and names are answered from the name-token table
// of a sorted list instead of by walking their suggestions.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "addressbook/NameTokenIndex.h"
#include "addressbook/QAddressBook.h"
#include "platform/CodePage.h"

namespace qab {
namespace {

// Space, tab, line feed, vertical tab, form feed and carriage return; bytes of 128 and above, the
// no-break space among them, are not white space.
bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Walks the items of a list that is not blank after trimming: the bytes up to each comma or
// semicolon, or to the end. There is no quoting. Calls onItem(item) for each item, and
// onFinalEmptyItem() when the list ends with a delimiter.
template <typename OnItem, typename OnFinalEmptyItem>
void WalkItems(const std::string& list, OnItem onItem, OnFinalEmptyItem onFinalEmptyItem) {
  size_t start = 0;
  for (;;) {
    const size_t delimiter = list.find_first_of(",;", start);
    if (delimiter == std::string::npos) {
      onItem(std::string_view(list).substr(start));
      return;
    }
    onItem(std::string_view(list).substr(start, delimiter - start));
    if (delimiter + 1 == list.size()) {
      onFinalEmptyItem();
      return;
    }
    start = delimiter + 1;
  }
}

// The walks of the look-ups over the suggestions of a text, as the search gives them. Each stops
// at the first suggestion that answers it.

// An address is in the book when an entry is the address itself or carries it with a suffix
// such as "(2)". Every suggestion is examined, not only the first: a longer entry that begins
// with the same bytes in other letter case (the address with a further domain label, in
// capitals) may sort before the address's own entry.
bool WalkAddress(QAddressBook& book, const std::string& address) {
  std::string suggestion;
  for (bool more = book.FindFirstSuggestion(address, suggestion); more;
       more = book.FindNextSuggestion(address, suggestion)) {
    if (AnsiEqualNoCase(suggestion, address)) return true;
    const std::string found = book.ExtractEmailAddress(suggestion);
    if (!found.empty() && AnsiEqualNoCase(found, address)) return true;
  }
  return false;
}

// A name is in the book when a suggestion's leading name token is the name.
bool WalkName(QAddressBook& book, const std::string& token) {
  std::string suggestion;
  for (bool more = book.FindFirstSuggestion(token, suggestion); more;
       more = book.FindNextSuggestion(token, suggestion)) {
    if (AnsiEqualNoCase(book.ExtractNameToken(suggestion), token)) return true;
  }
  return false;
}

// The first entry in list order whose leading name token is the name and that holds an address
// supplies it; nickname and list entries hold none and are passed over. "" when none does.
std::string WalkNameAddress(QAddressBook& book, const std::string& token) {
  std::string suggestion;
  for (bool more = book.FindFirstSuggestion(token, suggestion); more;
       more = book.FindNextSuggestion(token, suggestion)) {
    if (!AnsiEqualNoCase(book.ExtractNameToken(suggestion), token)) continue;
    std::string address = book.ExtractEmailAddress(suggestion);
    if (!address.empty()) return address;
  }
  return std::string();
}

// The look-ups of one call. A text already looked up in this call gets its earlier answer; a name
// on a sorted list is answered from the name-token table, which the address book keeps until its
// entries change. At the end the search cursor and pass are put where the walk of the call's last
// look-up leaves them, as if every look-up had walked.
class Lookups {
 public:
  explicit Lookups(QAddressBook& book) : m_book(book) {}
  Lookups(const Lookups&) = delete;
  Lookups& operator=(const Lookups&) = delete;

  bool AddressIsInBook(const std::string& address) {
    auto found = m_addresses.find(address);
    if (found != m_addresses.end()) {
      Remember(Kind::kAddress, address, Source::kRemembered);
      return found->second;
    }
    const bool bIn = WalkAddress(m_book, address);
    Remember(Kind::kAddress, address, Source::kWalked);
    m_addresses.emplace(address, bIn);
    return bIn;
  }

  bool NameIsInBook(const std::string& token) {
    if (NameTokenIndex* index = Index()) {
      const size_t stop = index->FirstMatch(token);
      Remember(Kind::kName, token, Source::kTable, stop);
      return stop != NameTokenIndex::npos;
    }
    auto found = m_names.find(token);
    if (found != m_names.end()) {
      Remember(Kind::kName, token, Source::kRemembered);
      return found->second;
    }
    const bool bIn = WalkName(m_book, token);
    Remember(Kind::kName, token, Source::kWalked);
    m_names.emplace(token, bIn);
    return bIn;
  }

  std::string AddressOfName(const std::string& token) {
    if (NameTokenIndex* index = Index()) {
      std::string address;
      const size_t stop = index->FirstMatchWithAddress(token, address);
      Remember(Kind::kNameAddress, token, Source::kTable, stop);
      return address;
    }
    auto found = m_nameAddresses.find(token);
    if (found != m_nameAddresses.end()) {
      Remember(Kind::kNameAddress, token, Source::kRemembered);
      return found->second;
    }
    std::string address = WalkNameAddress(m_book, token);
    Remember(Kind::kNameAddress, token, Source::kWalked);
    m_nameAddresses.emplace(token, address);
    return address;
  }

  // Leaves the cursor and pass as the last look-up's own walk would. A look-up answered from the
  // table replays only the search steps up to the entry it stopped at, without extracting.
  void LeaveTheLastWalksCursor() {
    if (m_last == Kind::kNone || m_lastSource == Source::kWalked) return;
    if (m_lastSource == Source::kTable) {
      const EntryList& list = m_book.m_listEntries;
      const size_t after =
          m_lastStop == NameTokenIndex::npos ? EntryList::npos : list.Next(m_lastStop);
      std::string suggestion;
      for (bool more = m_book.FindFirstSuggestion(m_lastKey, suggestion); more;
           more = m_book.FindNextSuggestion(m_lastKey, suggestion)) {
        if (m_lastStop != NameTokenIndex::npos && m_book.m_itCursor == after) break;
      }
      return;
    }
    switch (m_last) {
      case Kind::kAddress:
        WalkAddress(m_book, m_lastKey);
        break;
      case Kind::kName:
        WalkName(m_book, m_lastKey);
        break;
      case Kind::kNameAddress:
        WalkNameAddress(m_book, m_lastKey);
        break;
      case Kind::kNone:
        break;
    }
  }

 private:
  enum class Kind { kNone, kAddress, kName, kNameAddress };
  // How a look-up was answered: by its own walk (the cursor is where that walk left it), from an
  // earlier answer of this call, or from the name-token table (stopping at m_lastStop).
  enum class Source { kWalked, kRemembered, kTable };

  void Remember(Kind kind, const std::string& key, Source source,
                size_t stop = NameTokenIndex::npos) {
    m_last = kind;
    m_lastKey = key;
    m_lastSource = source;
    m_lastStop = stop;
  }

  // The address book's name-token table, made or made again for the current entries; null when
  // the entries are not known to be sorted (the walk's order is then not simply list order).
  NameTokenIndex* Index() {
    m_book.PrepareNameTokenIndex();
    return m_book.m_pNameTokenIndex.get();
  }

  QAddressBook& m_book;
  std::unordered_map<std::string, bool> m_addresses;
  std::unordered_map<std::string, bool> m_names;
  std::unordered_map<std::string, std::string> m_nameAddresses;
  Kind m_last = Kind::kNone;
  std::string m_lastKey;
  Source m_lastSource = Source::kWalked;
  size_t m_lastStop = NameTokenIndex::npos;
};

}  // namespace

bool QAddressBook::GetInAddressBookFlags(std::string list, std::string& out) {
  out.clear();
  const std::string trimmed = Trim(list);
  if (trimmed.empty()) return false;

  Lookups lookups(*this);
  auto isInAddressBook = [this, &lookups](std::string_view item) {
    const std::string address = ExtractEmailAddress(std::string(item));
    if (!address.empty()) return lookups.AddressIsInBook(address);
    // A blank item searches with the empty text and is normally not found.
    return lookups.NameIsInBook(Trim(item));
  };

  bool bFirst = true;
  auto append = [&out, &bFirst](bool bIn) {
    if (!bFirst) out += ',';
    out += bIn ? '1' : '0';
    bFirst = false;
  };
  WalkItems(
      trimmed, [&](std::string_view item) { append(!item.empty() && isInAddressBook(item)); },
      [&]() { append(false); });
  lookups.LeaveTheLastWalksCursor();
  return true;
}

bool QAddressBook::PreprocessEmailList(std::string list, std::string& out) {
  out.clear();
  const std::string trimmed = Trim(list);
  if (trimmed.empty()) return false;

  Lookups lookups(*this);
  auto process = [this, &lookups](std::string_view item) {
    std::string address = ExtractEmailAddress(std::string(item));
    if (!address.empty()) return address;
    std::string token = Trim(item);
    address = lookups.AddressOfName(token);
    return address.empty() ? token : address;
  };

  WalkItems(
      trimmed,
      [&](std::string_view item) {
        if (item.empty()) return;
        const std::string result = process(item);
        // A blank item's empty result still takes its place between commas, but not at the start.
        if (!out.empty()) out += ',';
        out += result;
      },
      []() {});
  lookups.LeaveTheLastWalksCursor();
  return true;
}

void QAddressBook::PrepareNameTokenIndex() {
  if (!m_listEntries.IsSorted()) {
    m_pNameTokenIndex.reset();
    return;
  }
  if (m_pNameTokenIndex && m_pNameTokenIndex->IsCurrentFor(m_listEntries)) return;
  m_pNameTokenIndex.reset();
  m_pNameTokenIndex = std::make_unique<NameTokenIndex>(*this);
}

}  // namespace qab
