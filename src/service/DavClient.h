// The HTTP requests of the CardDAV source on libcurl: one connection kept per client, basic
// authentication from the credentials file, https verified against the system's certificates
// (and those of QADDBOOK_EXTRA_CA_FILE). Nothing here logs; no error holds a password.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "service/Netrc.h"

namespace qab {

// The most bytes of one answer's body; a longer one is an error, not a cut.
constexpr size_t DAV_MAX_BODY_BYTES = 256u << 20;

struct DavReply {
  long nStatus = 0;
  std::string strBody;
};

// One client for one server. Not for two threads at once.
class DavClient {
 public:
  // login: sent with every request when bLogin (basic authentication); timeoutSeconds bounds each
  // request as a whole.
  DavClient(bool bLogin, NetrcLogin login, int timeoutSeconds);
  ~DavClient();
  DavClient(const DavClient&) = delete;
  DavClient& operator=(const DavClient&) = delete;

  // Sends method to url with the XML body and the extra headers ("Depth: 1"). True with the
  // status and body of the answer, whatever the status; false, with error (curl's reason), when
  // no answer came, the certificate was refused or the body was longer than DAV_MAX_BODY_BYTES.
  bool Request(const std::string& method, const std::string& url,
               const std::vector<std::string>& headers, const std::string& body, DavReply& reply,
               std::string& error);

 private:
  struct Handle;
  std::unique_ptr<Handle> m_pHandle;
  bool m_bLogin;
  NetrcLogin m_login;
  int m_nTimeoutSeconds;
};

}  // namespace qab
