// LDAP directories as sources: read whole through the LDAP reader, again once the interval has
// passed; a read that gives the same book changes nothing.
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "service/BookSource.h"
#include "service/LdapBookReader.h"
#include "service/Netrc.h"

namespace qab {
namespace {

// The host of an ldap:// or ldaps:// URL, without port or IPv6 brackets; "" for none.
std::string LdapHostOf(const std::string& url) {
  const size_t start = url.find("://");
  if (start == std::string::npos) return std::string();
  std::string hostPort = url.substr(start + 3, url.find_first_of("/?", start + 3) - start - 3);
  if (!hostPort.empty() && hostPort[0] == '[') {
    const size_t close = hostPort.find(']');
    return close == std::string::npos ? std::string() : hostPort.substr(1, close - 1);
  }
  return hostPort.substr(0, hostPort.find(':'));
}

class LdapBookSource : public BookSource {
 public:
  LdapBookSource(LdapSourceOptions options, const RemoteSourceSettings& settings)
      : m_options(std::move(options)),
        m_pClock(settings.pClock != nullptr ? settings.pClock : &GetSystemClock()),
        m_nPollSeconds(settings.nLdapPollSeconds) {}

  const std::string& Name() const override { return m_options.url; }
  bool MustReadAtStart() const override { return false; }

  BookPoll Poll(BookData& book, std::string& error) override {
    book = BookData();
    error.clear();
    const int64_t now = m_pClock->NowSeconds();
    if (m_bAsked && now < m_nNextAsk) {
      if (!m_bFailed) return BookPoll::kUnchanged;
      error = m_strFailure;
      return BookPoll::kFailed;
    }
    m_bAsked = true;
    m_nNextAsk = now + m_nPollSeconds;
    std::string reason;
    if (!ReadLdapBook(m_options, book, reason)) {
      book = BookData();
      m_bFailed = true;
      m_strFailure = m_options.url + ": " + reason;
      error = m_strFailure;
      return BookPoll::kFailed;
    }
    // Group names as the file readers give them: whole for the control.
    MakeListNamesWhole(book);
    m_bFailed = false;
    if (m_bRead && book == m_last) return BookPoll::kUnchanged;
    m_last = book;
    m_bRead = true;
    return BookPoll::kChanged;
  }

 private:
  const LdapSourceOptions m_options;
  Clock* m_pClock;
  const int m_nPollSeconds;
  bool m_bAsked = false;
  int64_t m_nNextAsk = 0;
  bool m_bFailed = false;
  std::string m_strFailure;
  bool m_bRead = false;
  BookData m_last;
};

}  // namespace

bool NewLdapBookSource(const std::string& url, const RemoteSourceSettings& settings,
                       std::unique_ptr<BookSource>& source, std::string& error) {
  source.reset();
  error.clear();
  const std::string host = LdapHostOf(url);
  const size_t hostStart = url.find("://") + 3;
  const size_t at = url.find('@', hostStart);
  if (at != std::string::npos && at < url.find_first_of("/?", hostStart)) {
    // The URL appears in log lines; a login there would too.
    error = "an LDAP URL takes no user or password: put them in the --credentials file";
    return false;
  }
  LdapSourceOptions options;
  options.url = url;
  options.timeoutSeconds = settings.nTimeoutSeconds;
  NetrcLogin login;
  if (settings.pCredentials != nullptr && settings.pCredentials->Find(host, login) &&
      !login.strLogin.empty()) {
    options.bind = true;
    options.bindDn = login.strLogin;
    options.password = login.strPassword;
  }
  source = std::make_unique<LdapBookSource>(std::move(options), settings);
  return true;
}

}  // namespace qab
