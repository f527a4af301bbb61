// The loader thread: decides from the cache how to ask the service, runs the feed request, then
// stores the fresh feed in the cache or reads the unchanged address book from it.
#include <cctype>
#include <cstdio>
#include <utility>

#include "addressbook/QAddressBook.h"
#include "cache/CacheFile.h"
#include "control/ControlText.h"
#include "control/QAddBook.h"
#include "platform/Thread.h"

namespace qab {
namespace {

void AppendParameter(std::string& url, const char* name, long value) {
  char text[48];
  std::snprintf(text, sizeof text, "%s%s=%ld", url.find('?') == std::string::npos ? "?" : "&",
                name, value);
  url += text;
}

}  // namespace

DWORD QAddBook::GetDocumentProc(void* param) {
  static_cast<QAddBook*>(param)->GetQabList();
  return 1;
}

bool QAddBook::GetQabList() {
  QAddressBook* book = m_pAddressBook.get();
  if (book == nullptr) {
    m_nThreadState = 4;
    return false;
  }
  m_nThreadState = 1;
  std::string url = m_strFeedURL;
  if (m_bForceReload.load()) {
    m_bForceReload = FALSE;
  } else {
    // The header check leaves the cached stamps in fields the getters read; the page's thread
    // made the book unusable before this thread began, so none reads them now.
    if (book->ReadCacheHeader(CACHE_FORMAT_VERSION)) {
      const long lastModified = book->m_lFeedLastModified;
      AppendParameter(url, "t", lastModified < 0 ? 0 : lastModified);
      if (book->m_lFeedRequestTime > 0) AppendParameter(url, "rt", book->m_lFeedRequestTime);
    } else {
      AppendParameter(url, "t", 0);
    }
  }
  m_nLoadResult = LOAD_NONE;
  // The answer "OK" brings the whole address book, so nothing of an earlier load may survive it
  // (a contact deleted at the service would otherwise stay, also in the cache written from it).
  // Any other answer keeps the book this load began with: the entries wait aside until then.
  EntryList kept = std::move(book->m_listEntries);
  book->ClearEntries();

  m_nThreadState = 2;
  std::string text;
  const bool ok = book->Download(DOWNLOAD_FEED, url, text);
  m_nThreadState = 3;
  m_lResponseTime = static_cast<LONG>(GetTickCount() - m_dwLoadStartTick);
  SetResponseType(book->m_strResponseType);

  int result;
  if (!ok) {
    result = GET_DOCUMENT_FAILED;
  } else if (EqualsIgnoringAsciiCase(book->m_strResponseType, "OK")) {
    book->RemoveDuplicateEntries();
    if (book->WriteToCache(CACHE_FORMAT_VERSION)) {
      result = CACHE_READY;
    } else {
      book->DeleteCache();
      result = CACHE_WRITE_FAILED;
    }
  } else if (EqualsIgnoringAsciiCase(book->m_strResponseType, "NO-CHANGE")) {
    if (book->ReadFromCache()) {
      result = CACHE_READY;
    } else {
      book->DeleteCache();
      result = CACHE_READ_FAILED;
    }
  } else {
    result = URL_REQUEST_FAILED;
  }
  if (result == GET_DOCUMENT_FAILED || result == URL_REQUEST_FAILED) {
    book->ClearEntries();
    book->m_listEntries = std::move(kept);
  }
  // The list operations' table and the ranked search are built here, off the page's thread; the
  // user's use store is read once per load, and a damaged one never fails the load.
  if (result == CACHE_READY) {
    book->PrepareNameTokenIndex();
    book->ReadUseStore();
    book->PrepareRankedSearch();
  }
  // Everything above is done with the book before a script call can find it usable again.
  m_nLoadResult.store(result, std::memory_order_release);
  m_nThreadState = 4;
  return result == CACHE_READY;
}

}  // namespace qab
