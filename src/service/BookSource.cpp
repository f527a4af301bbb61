// The source a --book names, by its form.
#include "service/BookSource.h"

#include "service/CardDavBookSource.h"

namespace qab {
namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

bool NewBookSource(const std::string& spec, const BookFileReading& reading,
                   const RemoteSourceSettings& remote, std::unique_ptr<BookSource>& source,
                   std::string& error) {
  source.reset();
  error.clear();
  if (StartsWith(spec, "carddav:")) {
    return NewCardDavBookSource(spec.substr(8), remote, source, error);
  }
  if (StartsWith(spec, "ldap://") || StartsWith(spec, "ldaps://")) {
    return NewLdapBookSource(spec, remote, source, error);
  }
  source = NewFileBookSource(spec, reading);
  return true;
}

}  // namespace qab
