// The libraries' own version reports, in a file of their own: the curses header's macros clash
// with the platform layer's names.
#include <curl/curl.h>
#include <curses.h>
#include <openssl/crypto.h>

#include <string>

namespace qab {

std::string LibraryVersionsText() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  return std::string(OpenSSL_version(OPENSSL_VERSION)) + "\nlibcurl " +
         (curl != nullptr && curl->version != nullptr ? curl->version : "unknown") + "\n" +
         curses_version();
}

}  // namespace qab
