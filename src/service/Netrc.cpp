// The netrc reader: a token walk over the whole file.
#include "service/Netrc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qab {
namespace {

// Folds only A to Z, so the result doesn't depend on the process locale; bytes outside ASCII must
// match exactly.
bool SameHost(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Walks the tokens of a netrc text, counting lines.
class TokenWalk {
 public:
  explicit TokenWalk(std::string_view text) : m_text(text) {}
  int Line() const { return m_nLine; }

  // The next token in token; false at the end of the text or on a fault (bFault, with what).
  bool Next(std::string& token) {
    // Skips white space and comments in turn until a token starts or the text ends. A "#" counts
    // only here, at the start of a token: in ab#c it is an ordinary character, while a value that
    // begins with "#" must be quoted.
    token.clear();
    for (;;) {
      while (m_at < m_text.size() && IsSpace(m_text[m_at])) Step();
      if (m_at >= m_text.size()) return false;
      if (m_text[m_at] != '#') break;
      while (m_at < m_text.size() && m_text[m_at] != '\n') ++m_at;
    }
    if (m_text[m_at] == '"') {
      ++m_at;
      for (;;) {
        if (m_at >= m_text.size()) return Fault("a quoted token does not end");
        char c = m_text[m_at];
        if (c == '"') {
          ++m_at;
          break;
        }
        // An escaped character other than n, r or t stands for itself, which covers \" and \\.
        // Since the escape is consumed here, an escaped quote never reaches the test that ends the
        // token.
        if (c == '\\' && m_at + 1 < m_text.size()) {
          const char e = m_text[++m_at];
          c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
        Step();
        if (!Append(token, c)) return false;
      }
      // Two quotes with nothing between them give an empty token and still return true, so an
      // empty value differs from a missing one.
      return true;
    }
    while (m_at < m_text.size() && !IsSpace(m_text[m_at])) {
      if (!Append(token, m_text[m_at])) return false;
      ++m_at;
    }
    return true;
  }

  // Skips to the first empty line (a macro's body).
  void SkipMacro() {
    // Stops on the first of two adjacent newlines without consuming it; the next call of Next
    // skips both and counts them. Without such a pair, the rest of the text belongs to the macro.
    while (m_at < m_text.size()) {
      if (m_text[m_at] == '\n' && m_at + 1 < m_text.size() && m_text[m_at + 1] == '\n') return;
      Step();
    }
  }

  bool bFault = false;
  std::string strFault;

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // Every move that may cross a newline goes through here, or the line numbers in errors would
  // drift.
  void Step() {
    if (m_text[m_at] == '\n') ++m_nLine;
    ++m_at;
  }
  bool Append(std::string& token, char c) {
    // The token grows by one character at a time, so testing for equality is enough: 4096 bytes
    // pass, and the next one is a fault.
    if (token.size() == NETRC_MAX_TOKEN_BYTES) return Fault("a token is too long");
    token.push_back(c);
    return true;
  }
  bool Fault(const char* what) {
    bFault = true;
    strFault = what;
    return false;
  }

  std::string_view m_text;
  size_t m_at = 0;
  int m_nLine = 1;
};

}  // namespace

bool Netrc::Load(const std::string& path, std::string& error) {
  m_entries.clear();
  error.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[16384];
  bool bOk = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = path + ": cannot read: " + std::strerror(errno);
      bOk = false;
      break;
    }
    // Checked before appending, so text never grows past the limit; a file of exactly
    // NETRC_MAX_BYTES is accepted.
    if (text.size() + static_cast<size_t>(n) > NETRC_MAX_BYTES) {
      error = path + ": larger than " + std::to_string(NETRC_MAX_BYTES) + " bytes";
      bOk = false;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  // Parse clears error, so it must not run after a failed read, or the reason would be lost.
  return bOk && Parse(text, path, error);
}

bool Netrc::Parse(std::string_view text, const std::string& name, std::string& error) {
  m_entries.clear();
  error.clear();
  // Entries collect here and reach m_entries only once the whole text has parsed, so a failure
  // leaves no partial list behind.
  std::vector<Entry> entries;
  TokenWalk walk(text);
  std::string keyword, value;
  auto fail = [&](const std::string& what) {
    error = name + ":" + std::to_string(walk.Line()) + ": " + what;
    return false;
  };
  while (walk.Next(keyword)) {
    if (keyword == "default") {
      entries.push_back(Entry{true, std::string(), NetrcLogin()});
      continue;
    }
    const bool bMacro = keyword == "macdef";
    if (keyword != "machine" && keyword != "login" && keyword != "password" &&
        keyword != "account" && !bMacro) {
      continue;  // an unknown word is passed over, as curl does
    }
    // Kept because the search for a missing value runs on to the end of the text; the error should
    // name the keyword's line instead.
    const int nLine = walk.Line();
    if (!walk.Next(value)) {
      if (walk.bFault) return fail(walk.strFault);
      error = name + ":" + std::to_string(nLine) + ": \"" + keyword + "\" without its value";
      return false;
    }
    if (bMacro) {
      walk.SkipMacro();
    } else if (keyword == "machine") {
      entries.push_back(Entry{false, value, NetrcLogin()});
    } else if (keyword != "account") {
      if (entries.empty()) return fail("\"" + keyword + "\" before any machine or default");
      (keyword == "login" ? entries.back().login.strLogin : entries.back().login.strPassword) =
          value;
    }
  }
  // Next returns false both at the end of the text and on a fault; only bFault tells them apart.
  if (walk.bFault) return fail(walk.strFault);
  m_entries = std::move(entries);
  return true;
}

// Makes two passes so that a machine entry wins even when default stands before it in the file. A
// matching machine entry without a login still returns true, with empty strings, and default is
// not consulted.
bool Netrc::Find(const std::string& host, NetrcLogin& login) const {
  login = NetrcLogin();
  for (const Entry& e : m_entries) {
    if (!e.bDefault && SameHost(e.strHost, host)) {
      login = e.login;
      return true;
    }
  }
  for (const Entry& e : m_entries) {
    if (e.bDefault) {
      login = e.login;
      return true;
    }
  }
  return false;
}

}  // namespace qab
