// Where the service reads a user's address book from: a book file, a CardDAV collection or an
// LDAP directory. FeedService polls each user's source when a feed request comes and keeps the
// last good book of each.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "service/BookData.h"

namespace qab {

class Clock;
class Netrc;

enum class BookPoll {
  kUnchanged,  // nothing changed since the last kChanged (or it is not time to look again)
  kChanged,    // book holds the whole book as it is now
  kFailed,     // the source cannot be read now; error says why
};

// One user's source. Poll is called by one thread at a time (the caller serialises it).
class BookSource {
 public:
  virtual ~BookSource() = default;
  // The source as log lines name it: a file's path, a URL without user or password.
  virtual const std::string& Name() const = 0;
  // Looks at the source and reads it when it may have changed since the last kChanged. The first
  // call reads it. On kFailed, error never holds a password; book is left empty.
  virtual BookPoll Poll(BookData& book, std::string& error) = 0;
  // True when a source that cannot be read at start-up is an error of the command line (a file);
  // false when the service starts without it and keeps asking (a server).
  virtual bool MustReadAtStart() const = 0;
};

// The pause between two reads of a book file that changed while it was read. Tests replace it;
// the default sleeps.
using BookFilePause = std::function<void(int milliseconds)>;

// How a book file is read: only a version whose size, modification time and file are the same
// before and after the read counts; another is read again after a pause, up to
// BOOK_FILE_READ_ATTEMPTS times in all (then the poll fails, and the next one tries again).
constexpr int BOOK_FILE_READ_ATTEMPTS = 4;
constexpr int BOOK_FILE_PAUSE_MS = 50;
struct BookFileReading {
  BookFilePause pause;              // empty: sleep
  std::function<void()> afterRead;  // for tests: runs between a read and its check; empty: none
};

// What the sources of remote servers need.
struct RemoteSourceSettings {
  // Read while a source is made (each keeps the login of its host); nullptr: no credentials.
  const Netrc* pCredentials = nullptr;
  Clock* pClock = nullptr;  // not owned, must outlive the sources; nullptr: the system clock
  // A server is asked whether its book changed at most once in this many seconds.
  int nPollSeconds = 5;
  // An LDAP directory, which has no cheap sign of a change, is read whole at most once in this
  // many seconds.
  int nLdapPollSeconds = 60;
  // A request that has not ended in this many seconds fails.
  int nTimeoutSeconds = 30;
};

// The source that sourceText names: "carddav:URL" (http or https), an "ldap://" or "ldaps://" URL, or
// else the path of a book file. False, with error, for a URL that cannot be used; source is then
// null.
bool NewBookSource(const std::string& sourceText, const BookFileReading& reading,
                   const RemoteSourceSettings& remote, std::unique_ptr<BookSource>& source,
                   std::string& error);

// The source of an ldap:// or ldaps:// URL, read with the LDAP reader (LdapBookReader.h); the
// credentials' entry of the URL's host, when there is one, binds (login as the bind DN). False,
// with error, for a URL with a user or password in it.
bool NewLdapBookSource(const std::string& url, const RemoteSourceSettings& settings,
                       std::unique_ptr<BookSource>& source, std::string& error);

// The book file at path, read only when its stamp changed and only as a stable version.
std::unique_ptr<BookSource> NewFileBookSource(const std::string& path,
                                              const BookFileReading& reading);

}  // namespace qab
