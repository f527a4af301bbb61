// The extracting validators of the address book: the first e-mail address, name token or display
// name in a piece of text, each on a pattern compiled on first use and kept on the address book.
#include <algorithm>

#include "addressbook/QAddressBook.h"
#include "text/Regexp.h"

namespace qab {

namespace {

const char kEmailPattern[] = "([a-zA-Z0-9_.-]+@)(([a-zA-Z0-9-]+\\.)+)([a-zA-Z0-9]+)";
const char kNameTokenPattern[] = "[^<> ,'\"\\@:;]+";
const char kDisplayNamePattern[] = "[^<>,\"]+";

// The no-break space of the code page.
constexpr char kNoBreakSpace = '\xA0';

// The part of text that the first match of the kept pattern covers, or "". A pattern that does
// not compile is dropped, so the next call tries again.
std::string ExtractFirstMatch(std::unique_ptr<Regexp>& pRegexp, const char* pattern,
                              const std::string& text) {
  if (pRegexp == nullptr) {
    pRegexp = std::make_unique<Regexp>(pattern);
    if (!pRegexp->IsCompiled()) {
      pRegexp.reset();
      return "";
    }
  }
  if (!pRegexp->Match(text.c_str())) return "";
  int32_t start = pRegexp->GroupStart(0);
  int32_t length = pRegexp->GroupLength(0);
  if (start < 0 || length < 0) return "";
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(length));
}

}  // namespace

std::string QAddressBook::ExtractEmailAddress(std::string text) {
  return ExtractFirstMatch(m_pEmailRegexp, kEmailPattern, text);
}

std::string QAddressBook::ExtractNameToken(std::string text) {
  std::replace(text.begin(), text.end(), kNoBreakSpace, ' ');
  std::replace(text.begin(), text.end(), '[', '<');
  std::replace(text.begin(), text.end(), ']', '>');
  return ExtractFirstMatch(m_pNameTokenRegexp, kNameTokenPattern, text);
}

std::string QAddressBook::ExtractDisplayName(std::string text) {
  std::replace(text.begin(), text.end(), kNoBreakSpace, ' ');
  return ExtractFirstMatch(m_pDisplayNameRegexp, kDisplayNamePattern, text);
}

}  // namespace qab
