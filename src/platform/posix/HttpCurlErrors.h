// The mapping from libcurl's results to the system's HTTP client codes, for HttpPosix.cpp and its
// tests.
#pragma once

#include "platform/Types.h"

namespace qab {

// The ERROR_INTERNET_... code for a failed transfer: curlCode is the CURLcode, verifyResult the
// certificate check's result (CURLINFO_SSL_VERIFYRESULT, an X509_V_ERR number) for a refused peer.
DWORD MapCurlError(int curlCode, long verifyResult);

}  // namespace qab
