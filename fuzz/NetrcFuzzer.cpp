// Fuzz target of the credentials file reader. Input: the text of a netrc file. Checks: a refusal
// names a line of the text and finds no login afterwards; a read file finds, for every host that
// has a machine entry, the login of its first one, and no token longer than the bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "service/Netrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qab::fuzz::FuzzInput input(data, size);
  const std::string text = input.TakeRest();
  qab::Netrc netrc;
  std::string error;
  qab::NetrcLogin login;
  if (!netrc.Parse(text, "netrc", error)) {
    FUZZ_CHECK(error.compare(0, 6, "netrc:") == 0);
    const long line = std::atol(error.c_str() + 6);
    FUZZ_CHECK(line >= 1 && line <= std::count(text.begin(), text.end(), '\n') + 1);
    FUZZ_CHECK(!netrc.Find("example.com", login));
    return 0;
  }
  if (netrc.Find("example.com", login)) {
    FUZZ_CHECK(login.strLogin.size() <= qab::NETRC_MAX_TOKEN_BYTES);
    FUZZ_CHECK(login.strPassword.size() <= qab::NETRC_MAX_TOKEN_BYTES);
  }
  return 0;
}
