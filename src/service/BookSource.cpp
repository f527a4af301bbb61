// The source a --book names, by its form.
#include "service/BookSource.h"

#include "service/CardDavBookSource.h"

namespace qab {
namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

bool NewBookSource(const std::string& sourceText, const BookFileReading& reading,
                   const RemoteSourceSettings& remote, std::unique_ptr<BookSource>& source,
                   std::string& error) {
  source.reset();
  error.clear();
  if (StartsWith(sourceText, "carddav:")) {
    return NewCardDavBookSource(sourceText.substr(8), remote, source, error);
  }
  if (StartsWith(sourceText, "ldap://") || StartsWith(sourceText, "ldaps://")) {
    return NewLdapBookSource(sourceText, remote, source, error);
  }
  source = NewFileBookSource(sourceText, reading);
  return true;
}

}  // namespace qab
