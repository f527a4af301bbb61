// CardDAV on DavClient (libcurl) and libxml2.
#include "service/CardDavBookSource.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <map>

#include "platform/Clock.h"
#include "service/DavClient.h"
#include "service/Netrc.h"
#include "service/VCardReader.h"

namespace qab {
namespace {

const char kDav[] = "DAV:";
const char kCardDav[] = "urn:ietf:params:xml:ns:carddav";
const char kCalendarServer[] = "http://calendarserver.org/ns/";

bool Is(const xmlNode* node, const char* ns, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* Child(const xmlNode* node, const char* ns, const char* name) {
  for (const xmlNode* c = node == nullptr ? nullptr : node->children; c != nullptr; c = c->next) {
    if (Is(c, ns, name)) return c;
  }
  return nullptr;
}

std::string Text(const xmlNode* node) {
  if (node == nullptr) return std::string();
  xmlChar* content = xmlNodeGetContent(node);
  std::string out = content == nullptr ? std::string() : reinterpret_cast<const char*>(content);
  xmlFree(content);
  return out;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// "HTTP/1.1 404 Not Found" is 404; 0 for anything else.
int StatusOf(const std::string& line) {
  const size_t space = line.find(' ');
  if (space == std::string::npos || space + 4 > line.size()) return 0;
  int n = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    n = n * 10 + (line[i] - '0');
  }
  return n;
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

struct XmlDocHolder {
  xmlDoc* pDoc = nullptr;
  ~XmlDocHolder() {
    if (pDoc != nullptr) xmlFreeDoc(pDoc);
  }
};

// What the source knows of one card.
struct Card {
  std::string strEtag;
  std::string strText;  // the vCard, as the server gave it
  bool bReadable = false;
};

class CardDavBookSource : public BookSource {
 public:
  CardDavBookSource(std::string url, bool bLogin, NetrcLogin login,
                    const RemoteSourceSettings& settings)
      : m_strUrl(std::move(url)),
        m_strName("carddav:" + m_strUrl),
        m_client(bLogin, std::move(login), settings.nTimeoutSeconds),
        m_pClock(settings.pClock != nullptr ? settings.pClock : &GetSystemClock()),
        m_nPollSeconds(settings.nPollSeconds) {}

  const std::string& Name() const override { return m_strName; }
  bool MustReadAtStart() const override { return false; }

  BookPoll Poll(BookData& book, std::string& error) override {
    book = BookData();
    error.clear();
    const int64_t now = m_pClock->NowSeconds();
    if (m_bAsked && now < m_nNextAsk) return m_bFailed ? Failed(error) : BookPoll::kUnchanged;
    m_bAsked = true;
    m_nNextAsk = now + m_nPollSeconds;
    bool bChanged = false;
    if (!Sync(bChanged, m_strFailure)) {
      m_bFailed = true;
      return Failed(error);
    }
    m_bFailed = false;
    if (!bChanged && m_bRead) return BookPoll::kUnchanged;
    std::string all;
    for (const auto& [href, card] : m_cards) {
      if (!card.bReadable) continue;
      all += card.strText;
      all += "\r\n";
    }
    BookError fault;
    if (!ReadVCardBook(all, book, fault)) {
      // Each card read alone, so this cannot be; kept as a failure all the same.
      book = BookData();
      m_strFailure = m_strName + ": the cards do not read together: " + fault.strMessage;
      m_bFailed = true;
      return Failed(error);
    }
    m_bRead = true;
    return BookPoll::kChanged;
  }

 private:
  BookPoll Failed(std::string& error) const {
    error = m_strFailure;
    return BookPoll::kFailed;
  }

  // The error of an answer that is no multistatus.
  std::string StatusError(const char* what, long status) const {
    if (status == 401 || status == 403) {
      return m_strName + ": the server refused the credentials (" + what + ": HTTP " +
             std::to_string(status) + ")";
    }
    return m_strName + ": " + what + " answered HTTP " + std::to_string(status);
  }

  bool Ask(const char* method, const std::vector<std::string>& headers, const std::string& body,
           DavReply& reply, std::string& error) {
    if (m_client.Request(method, m_strUrl, headers, body, reply, error)) return true;
    error = m_strName + ": " + method + ": " + error;
    return false;
  }

  // Brings m_cards up to date; bChanged when a card came, changed or went.
  bool Sync(bool& bChanged, std::string& error) {
    bChanged = false;
    std::map<std::string, std::string> etags;  // every member now, href -> etag
    std::string token;
    bool bListed = false;
    if (m_bSyncCollection) {
      int nSync = 0;
      for (;;) {
        DavReply reply;
        const std::string body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>" + XmlEscaped(m_strToken) +
            "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop>"
            "</d:sync-collection>";
        if (!Ask("REPORT", {"Depth: 0"}, body, reply, error)) return false;
        if (reply.nStatus == 207) {
          DavMultistatus ms;
          if (!ParseDavMultistatus(reply.strBody, ms, error)) {
            error = m_strName + ": sync-collection: " + error;
            return false;
          }
          // The answer names what changed since the token: the rest is as it was.
          for (const auto& [href, card] : m_cards) etags[href] = card.strEtag;
          for (const DavResponse& r : ms.responses) {
            if (r.bCollection) continue;
            if (r.nStatus == 404) {
              etags.erase(r.strHref);
            } else if (r.nStatus == 200 || r.nStatus == 0) {
              etags[r.strHref] = r.strEtag;
            }
          }
          token = ms.strSyncToken;
          bListed = true;
          break;
        }
        // A token the server no longer knows: start again from none.
        const bool bTokenRefused = (reply.nStatus == 403 || reply.nStatus == 409) &&
                                   reply.strBody.find("valid-sync-token") != std::string::npos;
        if (bTokenRefused && !m_strToken.empty() && nSync++ == 0) {
          m_strToken.clear();
          m_cards.clear();
          continue;
        }
        if (reply.nStatus == 401 || (reply.nStatus == 403 && !bTokenRefused)) {
          error = StatusError("REPORT", reply.nStatus);
          return false;
        }
        if (reply.nStatus == 400 || reply.nStatus == 405 || reply.nStatus == 501 ||
            reply.nStatus == 403) {
          m_bSyncCollection = false;  // a server without sync-collection: list it instead
          break;
        }
        error = StatusError("REPORT", reply.nStatus);
        return false;
      }
    }
    std::string ctag;
    if (!bListed) {
      // The collection's CTag first: while it stays, nothing in the collection changed.
      DavReply tagReply;
      const std::string tagBody =
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          "<d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"http://calendarserver.org/ns/\"><d:prop>"
          "<cs:getctag/></d:prop></d:propfind>";
      if (!Ask("PROPFIND", {"Depth: 0"}, tagBody, tagReply, error)) return false;
      if (tagReply.nStatus == 401 || tagReply.nStatus == 403) {
        error = StatusError("PROPFIND", tagReply.nStatus);
        return false;
      }
      DavMultistatus tags;
      std::string ignored;
      if (tagReply.nStatus == 207 && ParseDavMultistatus(tagReply.strBody, tags, ignored)) {
        ctag = tags.strCtag;
      }
      if (!ctag.empty() && ctag == m_strCtag && m_bRead) return true;
      DavReply reply;
      const std::string body =
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/><d:resourcetype/></d:prop>"
          "</d:propfind>";
      if (!Ask("PROPFIND", {"Depth: 1"}, body, reply, error)) return false;
      if (reply.nStatus != 207) {
        error = StatusError("PROPFIND", reply.nStatus);
        return false;
      }
      DavMultistatus ms;
      if (!ParseDavMultistatus(reply.strBody, ms, error)) {
        error = m_strName + ": PROPFIND: " + error;
        return false;
      }
      for (const DavResponse& r : ms.responses) {
        if (!r.bCollection && (r.nStatus == 200 || r.nStatus == 0)) etags[r.strHref] = r.strEtag;
      }
    }
    if (etags.size() > CARDDAV_MAX_CARDS) {
      error = m_strName + ": more than " + std::to_string(CARDDAV_MAX_CARDS) + " cards";
      return false;
    }

    // The cards that are new or changed, fetched before anything is kept, so that a failure
    // leaves the state (and the token) as it was.
    std::vector<std::string> wanted;
    for (const auto& [href, etag] : etags) {
      const auto it = m_cards.find(href);
      if (it == m_cards.end() || it->second.strEtag != etag || etag.empty()) wanted.push_back(href);
    }
    std::map<std::string, Card> fetched;
    for (size_t at = 0; at < wanted.size(); at += CARDDAV_MULTIGET_BATCH) {
      std::string body =
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          "<c:addressbook-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
          "<d:prop><d:getetag/><c:address-data/></d:prop>";
      for (size_t i = at; i < wanted.size() && i < at + CARDDAV_MULTIGET_BATCH; ++i) {
        body += "<d:href>" + XmlEscaped(wanted[i]) + "</d:href>";
      }
      body += "</c:addressbook-multiget>";
      DavReply reply;
      if (!Ask("REPORT", {"Depth: 1"}, body, reply, error)) return false;
      if (reply.nStatus != 207) {
        error = StatusError("addressbook-multiget", reply.nStatus);
        return false;
      }
      DavMultistatus ms;
      if (!ParseDavMultistatus(reply.strBody, ms, error)) {
        error = m_strName + ": addressbook-multiget: " + error;
        return false;
      }
      for (DavResponse& r : ms.responses) {
        if (!r.bHasAddressData || (r.nStatus != 200 && r.nStatus != 0)) continue;
        if (etags.count(r.strHref) == 0) continue;  // not one asked for
        Card card;
        card.strEtag = r.strEtag.empty() ? etags[r.strHref] : r.strEtag;
        card.strText = std::move(r.strAddressData);
        BookData alone;
        BookError fault;
        // A card that does not read is left out; the rest of the book is served.
        card.bReadable = card.strText.size() <= CARDDAV_MAX_CARD_BYTES &&
                         ReadVCardBook(card.strText, alone, fault);
        fetched[r.strHref] = std::move(card);
      }
    }

    std::map<std::string, Card> cards;
    for (const auto& [href, etag] : etags) {
      auto it = fetched.find(href);
      if (it != fetched.end()) {
        cards[href] = std::move(it->second);
        continue;
      }
      const auto old = m_cards.find(href);
      if (old != m_cards.end()) cards[href] = old->second;
      // A member that was asked for and did not come is left out until it does.
    }
    bChanged = !fetched.empty() || cards.size() != m_cards.size();
    if (!bChanged) {
      for (const auto& [href, card] : cards) {
        if (m_cards.count(href) == 0) bChanged = true;
      }
    }
    m_cards = std::move(cards);
    m_strToken = token;
    m_strCtag = ctag;
    return true;
  }

  const std::string m_strUrl;
  const std::string m_strName;
  DavClient m_client;
  Clock* m_pClock;
  const int m_nPollSeconds;
  bool m_bAsked = false;
  int64_t m_nNextAsk = 0;
  bool m_bFailed = false;
  std::string m_strFailure;
  bool m_bRead = false;
  bool m_bSyncCollection = true;
  std::string m_strToken;
  std::string m_strCtag;  // of the last listing, where the server has no sync-collection
  std::map<std::string, Card> m_cards;  // by href, so that every instance builds the same book
};

}  // namespace

bool ParseDavMultistatus(std::string_view xml, DavMultistatus& out, std::string& error) {
  out = DavMultistatus();
  error.clear();
  if (xml.size() > DAV_MAX_BODY_BYTES) {
    error = "the answer is too long";
    return false;
  }
  XmlDocHolder doc;
  // No network, no DTD, no entity substitution: an answer cannot make the parser fetch or grow.
  doc.pDoc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "multistatus.xml", nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const xmlNode* root = doc.pDoc == nullptr ? nullptr : xmlDocGetRootElement(doc.pDoc);
  if (root == nullptr) {
    error = "the answer is not XML";
    return false;
  }
  // A multistatus answer has no DTD; one with its own entities could make its text grow.
  if (doc.pDoc->intSubset != nullptr || doc.pDoc->extSubset != nullptr) {
    error = "the answer declares a DTD";
    return false;
  }
  if (!Is(root, kDav, "multistatus")) {
    error = "the answer is no DAV:multistatus";
    return false;
  }
  out.strSyncToken = Trimmed(Text(Child(root, kDav, "sync-token")));
  for (const xmlNode* r = root->children; r != nullptr; r = r->next) {
    if (!Is(r, kDav, "response")) continue;
    if (out.responses.size() == CARDDAV_MAX_CARDS + 1) {
      error = "more than " + std::to_string(CARDDAV_MAX_CARDS) + " responses";
      return false;
    }
    DavResponse response;
    response.strHref = Trimmed(Text(Child(r, kDav, "href")));
    if (response.strHref.empty()) continue;
    if (response.strHref.size() > CARDDAV_MAX_HREF_BYTES) {
      error = "an href is longer than " + std::to_string(CARDDAV_MAX_HREF_BYTES) + " bytes";
      return false;
    }
    const int own = StatusOf(Trimmed(Text(Child(r, kDav, "status"))));
    int first = 0;
    bool bFound = false;
    for (const xmlNode* ps = r->children; ps != nullptr; ps = ps->next) {
      if (!Is(ps, kDav, "propstat")) continue;
      const int status = StatusOf(Trimmed(Text(Child(ps, kDav, "status"))));
      if (first == 0) first = status;
      if (status != 200) continue;
      bFound = true;
      const xmlNode* prop = Child(ps, kDav, "prop");
      if (const xmlNode* etag = Child(prop, kDav, "getetag")) response.strEtag = Trimmed(Text(etag));
      if (const xmlNode* data = Child(prop, kCardDav, "address-data")) {
        response.bHasAddressData = true;
        response.strAddressData = Text(data);
      }
      if (const xmlNode* type = Child(prop, kDav, "resourcetype")) {
        response.bCollection = Child(type, kDav, "collection") != nullptr;
      }
      if (const xmlNode* ctag = Child(prop, kCalendarServer, "getctag")) {
        out.strCtag = Trimmed(Text(ctag));
      }
    }
    response.nStatus = own != 0 ? own : bFound ? 200 : first;
    out.responses.push_back(std::move(response));
  }
  return true;
}

bool NewCardDavBookSource(const std::string& url, const RemoteSourceSettings& settings,
                          std::unique_ptr<BookSource>& source, std::string& error) {
  source.reset();
  error.clear();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (parsed == nullptr ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    // Not echoed: a text that is no URL may still hold a password.
    error = "a carddav source takes an http:// or https:// URL";
    return false;
  }
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text != nullptr) value = text;
    curl_free(text);
    return value;
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  const std::string host = part(CURLUPART_HOST);
  if ((scheme != "http" && scheme != "https") || host.empty()) {
    error = "a carddav source takes an http:// or https:// URL";
    return false;
  }
  if (!part(CURLUPART_USER).empty() || !part(CURLUPART_PASSWORD).empty()) {
    // The URL appears in log lines; a login there would too.
    error = "a carddav URL takes no user or password: put them in the --credentials file";
    return false;
  }
  NetrcLogin login;
  bool bLogin = false;
  if (settings.pCredentials != nullptr) {
    // The host as the URL gives it, without brackets of an IPv6 address.
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
      name = name.substr(1, name.size() - 2);
    }
    bLogin = settings.pCredentials->Find(name, login);
  }
  source = std::make_unique<CardDavBookSource>(url, bLogin, std::move(login), settings);
  return true;
}

}  // namespace qab
