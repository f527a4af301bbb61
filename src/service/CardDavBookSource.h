// The CardDAV source: an address book collection read over HTTP(S), its changes found with the
// collection's sync token (sync-collection REPORT) and the changed cards fetched with
// addressbook-multiget; a server without sync-collection is listed (PROPFIND) instead, only when
// its collection's CTag changed. The cards go through the vCard reader of the book files.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/BookSource.h"

namespace qab {

// The bounds of what a CardDAV server may send.
constexpr size_t CARDDAV_MAX_CARDS = 200000;
constexpr size_t CARDDAV_MAX_CARD_BYTES = 1u << 20;
constexpr size_t CARDDAV_MAX_HREF_BYTES = 4096;
// Cards asked for in one addressbook-multiget.
constexpr size_t CARDDAV_MULTIGET_BATCH = 200;

// One response of a WebDAV multistatus answer.
struct DavResponse {
  std::string strHref;
  int nStatus = 0;           // the response's own status, else that of its first propstat
  std::string strEtag;       // from a propstat with status 200
  bool bHasAddressData = false;
  std::string strAddressData;
  bool bCollection = false;  // its resourcetype holds collection
};

struct DavMultistatus {
  std::vector<DavResponse> responses;
  std::string strSyncToken;
  std::string strCtag;
};

// Parses a multistatus answer (no network, no DTD, libxml2's depth limit). False, with error, for
// text that is not XML, declares a DTD (and with it entities), whose root is not DAV:multistatus,
// or that goes past the bounds above.
bool ParseDavMultistatus(std::string_view xml, DavMultistatus& out, std::string& error);

// The source of "carddav:URL"; url is the part after "carddav:". False, with error, for a URL
// that is not http or https with a host, or that holds a user or password (those belong in the
// credentials file).
bool NewCardDavBookSource(const std::string& url, const RemoteSourceSettings& settings,
                          std::unique_ptr<BookSource>& source, std::string& error);

}  // namespace qab
