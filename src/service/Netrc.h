// The credentials file of the service's sources: a netrc file read as curl reads one. Nothing here
// logs, prints or puts a password into an error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qab {

struct NetrcLogin {
  std::string strLogin;
  std::string strPassword;
};

// The bounds of a credentials file.
constexpr size_t NETRC_MAX_BYTES = 1 << 20;
constexpr size_t NETRC_MAX_TOKEN_BYTES = 4096;

// "machine NAME" starts the entry of a host and "default" the entry of every other host; "login"
// and "password" (each followed by its value) belong to the entry before them, "account" is
// skipped with its value, and "macdef NAME" skips everything up to the next empty line. Tokens are
// separated by white space; a token in double quotes may hold white space and the escapes \",
// \\, \n, \r and \t. A "#" that starts a token starts a comment up to the end of the line. Host
// names are compared without ASCII letter case; the first entry of a host wins.
class Netrc {
 public:
  // Reads the file at path. False, with error naming the file (and the line), when it cannot be
  // read, is larger than NETRC_MAX_BYTES, holds a token longer than NETRC_MAX_TOKEN_BYTES, a
  // keyword without its value, or "login" or "password" before any entry; the entries are then
  // empty.
  bool Load(const std::string& path, std::string& error);
  // The same for text; name stands for the file in error.
  bool Parse(std::string_view text, const std::string& name, std::string& error);
  // The login of host (its machine entry, else the default entry). False, login empty, for none.
  bool Find(const std::string& host, NetrcLogin& login) const;

 private:
  struct Entry {
    bool bDefault = false;
    std::string strHost;
    NetrcLogin login;
  };
  std::vector<Entry> m_entries;
};

}  // namespace qab
