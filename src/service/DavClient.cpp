// DavClient on a libcurl easy handle.
#include "service/DavClient.h"

#include <curl/curl.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/Http.h"

namespace qab {
namespace {

void InitCurl() {
  // libcurl's global setup has to run before a handle is made. Request comes here each time, and
  // call_once makes clients on several threads wait until the first call is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool ReadFileText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// libcurl's bundle option replaces the system's, so the system's certificates and the extra ones
// go in together. "" when no extra file is named.
bool CaBundle(std::string& bundle, std::string& error) {
  bundle.clear();
  const std::string extraFile = GetHttpSettings().strExtraCaFile;
  if (extraFile.empty()) return true;
  std::string extra;
  if (!ReadFileText(extraFile, extra)) {
    error = "cannot read the certificates of QADDBOOK_EXTRA_CA_FILE";
    return false;
  }
  // A fresh handle reports the certificate file libcurl uses by default. The path belongs to the
  // handle, so the file is read before the handle is cleaned up.
  CURL* probe = curl_easy_init();
  const char* systemFile = nullptr;
  if (probe != nullptr) curl_easy_getinfo(probe, CURLINFO_CAINFO, &systemFile);
  std::string system;
  if (systemFile != nullptr) ReadFileText(systemFile, system);
  if (probe != nullptr) curl_easy_cleanup(probe);
  // The line feed keeps a system file that lacks one at its end from running into the first line
  // of the extra certificates.
  bundle = system + "\n" + extra;
  return true;
}

struct Sink {
  std::string* pBody;
  bool bTooLong = false;
};

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  const size_t n = size * count;
  // Tested before the append, so the body never grows past the limit; exactly 268435456 bytes
  // still pass. Returning less than n makes libcurl abort the transfer, and bTooLong tells Request
  // why.
  if (sink.pBody->size() + n > DAV_MAX_BODY_BYTES) {
    sink.bTooLong = true;
    return 0;
  }
  sink.pBody->append(data, n);
  return n;
}

}  // namespace

// Lives as long as the client, so that the open connection and the certificates, once read, carry
// over from one request to the next.
struct DavClient::Handle {
  CURL* pEasy = nullptr;
  bool bBundleRead = false;
  std::string strBundle;
  ~Handle() {
    if (pEasy != nullptr) curl_easy_cleanup(pEasy);
  }
};

DavClient::DavClient(bool bLogin, NetrcLogin login, int timeoutSeconds)
    : m_pHandle(std::make_unique<Handle>()),
      m_bLogin(bLogin),
      m_login(std::move(login)),
      m_nTimeoutSeconds(timeoutSeconds) {}

DavClient::~DavClient() = default;

bool DavClient::Request(const std::string& method, const std::string& url,
                        const std::vector<std::string>& headers, const std::string& body,
                        DavReply& reply, std::string& error) {
  reply = DavReply();
  error.clear();
  InitCurl();
  if (m_pHandle->pEasy == nullptr) {
    m_pHandle->pEasy = curl_easy_init();
    if (m_pHandle->pEasy == nullptr) {
      error = "libcurl cannot start";
      return false;
    }
  }
  // After a failed read the flag stays false and the next request tries the file again. After a
  // good one, later changes to the file are not seen by this client.
  if (!m_pHandle->bBundleRead) {
    if (!CaBundle(m_pHandle->strBundle, error)) return false;
    m_pHandle->bBundleRead = true;
  }
  std::string& bundle = m_pHandle->strBundle;
  CURL* e = m_pHandle->pEasy;
  // Drops the options of the last request but keeps live connections for reuse, so every option
  // below has to be set again each time.
  curl_easy_reset(e);
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  list = curl_slist_append(list, "Content-Type: application/xml; charset=utf-8");
  // A header name with no value removes the header: libcurl then does not announce a larger body
  // with Expect and wait for the server's go-ahead.
  list = curl_slist_append(list, "Expect:");
  char errorText[CURL_ERROR_SIZE] = "";
  Sink sink{&reply.strBody};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  // libcurl does not copy these bytes, so body must live until the transfer ends. The option also
  // selects POST, of which CUSTOMREQUEST replaces just the method word.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(e, CURLOPT_USERAGENT, DefaultHttpUserAgent().c_str());
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!bundle.empty()) {
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  // The proxy of the environment is for the control's feed, not for the service's own servers.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(m_nTimeoutSeconds));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_nTimeoutSeconds));
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  if (m_bLogin) {
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(e, CURLOPT_USERNAME, m_login.strLogin.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, m_login.strPassword.c_str());
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
  const CURLcode result = curl_easy_perform(e);
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply.nStatus);
  // The handle outlives this call but list and errorText do not, so both are detached before the
  // list is freed.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(list);
  // Checked before result, because the abort by OnWrite shows up there as a plain write error.
  if (sink.bTooLong) {
    error = "the answer is longer than " + std::to_string(DAV_MAX_BODY_BYTES) + " bytes";
    return false;
  }
  if (result != CURLE_OK) {
    error = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
    return false;
  }
  return true;
}

}  // namespace qab
