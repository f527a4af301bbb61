// QAddressBook, the engine object behind every script call that touches addresses: the sorted
// entry list with the suggestion cursor, the user's settings and the loading state the other
// parts keep on it. One per control; the page's thread and the loader thread share it under the
// control's load-result gate (see the class comment).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "addressbook/EntryList.h"
#include "addressbook/UseHistory.h"
#include "platform/Types.h"

namespace qab {

class CacheKeyHolder;
class ProgressTracker;
class NameTokenIndex;
class RankedSearch;
class Regexp;

// The feed host a page gets unless it names another.
extern const char* const DEFAULT_AB_HOST;

// Download modes: the body whole into the caller's text (the sign-in check), or chunk by chunk
// into the feed parser.
constexpr int32_t DOWNLOAD_RAW = 1;
constexpr int32_t DOWNLOAD_FEED = 2;

// Entries are kept in ascending unsigned byte order once a load has sorted them. The entries have
// no lock: the loader thread changes the list only while the control's load result is not
// CACHE_READY, and the page's thread searches it only while it is; the suggestion search and the
// cache walk share m_itCursor for that reason.
class QAddressBook {
 public:
  QAddressBook();
  virtual ~QAddressBook();
  QAddressBook(const QAddressBook&) = delete;
  QAddressBook& operator=(const QAddressBook&) = delete;

  // ---- Entry list ----
  // Appends text at the end; no check for empty text or duplicates.
  void AddEntry(std::string text);
  // Sorts ascending by unsigned byte value.
  void SortEntries();
  // Removes each entry equal to the entry kept before it; leaves m_itCursor at the end.
  void RemoveDuplicateEntries();
  // Removes all entries; leaves m_itCursor at the end.
  void ClearEntries();
  uint32_t GetEntryCount() const;
  // Sets m_itCursor to the first entry; false when the list is empty, else copies that entry to
  // out and moves the cursor one on.
  bool GetFirstEntry(std::string& out);
  // False when m_itCursor is at the end; else copies its entry to out and moves it one on.
  bool GetNextEntry(std::string& out);
  // The first position at or after `from` whose entry is not less than key, or the end
  // (EntryList::npos).
  size_t LowerBound(size_t from, std::string key);

  // ---- Suggestion search ----
  // Starts a case-blind prefix search and returns its first suggestion. False when there is none;
  // out is then left as it was.
  bool FindFirstSuggestion(std::string prefix, std::string& out);
  // The next suggestion of the running search; false once the search is over, and before any
  // FindFirstSuggestion or after the list was cleared, de-duplicated or walked.
  bool FindNextSuggestion(std::string prefix, std::string& out);

  // ---- Feed parser ----
  // Parses the complete lines of one piece of a feed body. text is the unparsed rest of the
  // previous piece followed by the new bytes; on a true return it holds the bytes after the last
  // consumed line feed. False only when the header's version is refused; text and entries are then
  // left as they were.
  bool ParseFeedText(std::string& text, bool bFirstPiece, int32_t& lLastModified,
                     int32_t& lRequestTime, std::string& strStatus, std::string& strVersion,
                     std::string& strFeedKey);
  // True when the dotted version `actual` is older than `required`.
  bool IsVersionOlder(std::string required, std::string actual) const;

  // ---- E-mail list processing ----
  // One flag per item of a typed list ("1" in the address book, "0" not), joined with commas.
  // False, with out empty, when the list is blank.
  bool GetInAddressBookFlags(std::string list, std::string& out);
  // The items of a typed list reduced to bare addresses where the address book supplies one,
  // joined with commas. False, with out empty, when the list is blank.
  bool PreprocessEmailList(std::string list, std::string& out);
  // Builds the name-token table of the two list operations for the current, sorted entries
  // (nothing when it is current already; none for an unsorted list), so that the first list call
  // after a load does not pay for it. The loader calls it before the list is handed over.
  void PrepareNameTokenIndex();

  // ---- Ranked search and use ----
  // Builds the ranked search for the current, sorted entries and gives it the use history
  // (nothing when both are current; none for an unsorted list). The loader calls it before the
  // list is handed over, after the use store was read.
  void PrepareRankedSearch();
  // Up to max suggestions for query, ranked (see RankedSearch), into out. False, with out empty,
  // when there is none.
  bool Suggest(std::string query, size_t max, std::vector<std::string>& out);
  // Counts one use, at time now (seconds since 1970), of each recipient of a sent list (a
  // To, Cc or Bcc text): an item the address book knows by its key, or by the address it holds;
  // else, with m_bCollectRecipients, an item holding an address is kept as a collected address.
  // Other items count nothing. True when the history changed.
  bool NoteSent(std::string list, int64_t now);
  // Drops the use of recipient (a suggestion or a recipient text) and, for a collected address,
  // the address. True when the history changed.
  bool Forget(std::string recipient);

  // ---- Extracting validators ----
  // The first match of each pattern in text, or "". Each compiles its pattern on first use.
  std::string ExtractEmailAddress(std::string text);
  std::string ExtractNameToken(std::string text);
  std::string ExtractDisplayName(std::string text);

  // ---- Cache location and file ----
  // The current user's cache file path; false when none can be built.
  bool GetCacheFilePath(std::string& path);
  // True when no cache file of the current user is left; the use file goes with it (the use
  // history in memory stays).
  bool DeleteCache();
  bool ReadCacheHeader(std::string version);
  bool WriteToCache(std::string version);
  bool ReadFromCache();
  bool ParseCacheHeader(std::string text, std::string version);
  bool ParseCacheBody(std::string text);

  // ---- Use store ----
  // The current user's use file path ("<user>.use.qac" beside the cache file); false when none
  // can be built.
  bool GetUseFilePath(std::string& path);
  // Replaces m_useHistory with the user's use file. True when it was read, or there is none (the
  // history is then empty); false, history empty, when no path can be built, the file is held
  // elsewhere, or it is damaged (then deleted, with a diagnostic line).
  bool ReadUseStore();
  // Writes m_useHistory to the user's use file in one step (none for an empty history). False,
  // with a diagnostic line, when it cannot be written; the old file then stays.
  bool WriteUseStore();

  // ---- Cache sealing ----
  bool EncryptCacheBody(std::string text, unsigned char* out, int32_t& outLength);
  bool DecryptCacheBody(const unsigned char* data, int32_t length, std::string& text);

  // ---- Page settings ----
  // Each stores text in its member and returns true when the text passes the member's validator
  // (a user id also at most 127 bytes); otherwise false with nothing stored.
  bool SetSharedDataURL(std::string text);
  bool SetSharedDataURLUserID(std::string text);
  bool SetSharedDataURLVersion(std::string text);
  bool SetBlindedName(std::string text);
  bool SetKeyID(std::string text);
  // Stores a valid host name in m_strHostName and persists it as ABHostName of AUTOCOMPLETE_KEY.
  // False when the name is invalid (nothing stored) or cannot be persisted (the member keeps it).
  bool SetHostName(std::string text);
  // Takes the user from an answer "OK:user" or "ok:user" (the text after the last colon, a valid
  // user id of at most 127 bytes, nothing trimmed). False, with nothing stored, otherwise.
  bool ParseSignInAnswer(std::string answer);
  // Deletes the first value of the component download register's file list whose last path part
  // is the module's file name; silent when the key cannot be opened for writing.
  void RemoveDownloadRegisterEntry();

  // ---- Per-user registry state ----
  // The flags of the user named in m_strUserName, kept under QUSERS_KEY; the first control within
  // 15 seconds after registration turns AutoComplete on for its user. Page thread only.
  // 1 when AutoComplete is on for the user, else 0.
  int ReadAutoCompleteEnabledFlag();
  // 1 when the page must ask the user's consent, else 0; with enabled nonzero, stores and gives 0.
  int ReadConsentRequiredFlag(int enabled);
  // Stores Enabled (1 for a nonzero value, else 0) and, when on, ConsentRequired 0; silent on
  // failure.
  void WriteAutoCompleteEnabledFlag(int value);

  // ---- Feed request and download ----
  // The feed URL into url: m_strSharedDataURL when set, else "http://" + host +
  // "/qab2/us?v=XM&f=AC&tags=none&ver=1.1" with the host from ABHostName of AUTOCOMPLETE_KEY, or
  // m_strHostName when that cannot be read. False, url "", when the host is empty or the URL is
  // not a valid http URL.
  bool BuildFeedUrl(std::string& url);
  // One GET of url on the calling thread, dispatching the thread's messages while it waits. Raw
  // mode appends the body (up to each chunk's first zero byte) to text; feed mode hands the chunks
  // to ParseFeedText (text is its working text) and sorts the entries at the end. True when the
  // whole body arrived; false with the reason in m_strResponseType, also for a body cut short, a
  // sign-in answer over 64 KiB and a feed over the MaxFeedBytes setting (its body or its entries).
  // The status text is "" and the feed's stamps are 0 until the parser sets them. Never two at
  // once on one address book.
  bool Download(int32_t mode, std::string url, std::string& text);
  // From any thread: ends a download that runs on another (its wait for the answer or for the
  // body fails at once) and makes every later download of this address book fail the same way.
  void CancelDownload();
  // True when neither internet handle is open.
  bool InternetHandlesFree() const;
  // Closes the request handle, then the root handle; true only when neither was open.
  bool CloseInternetHandles();

  // ---- Progress ----
  // Page thread. Creates the tracker that posts WM_PROGRESS to hwnd; false, with a diagnostic
  // line, when one exists already.
  bool CreateProgressDlg(HWND hwnd, int32_t threshold);
  // Deletes the tracker; false when there is none.
  bool DestroyProgressDlg();
  // One timer tick for the tracker; false when there is none.
  bool OnProgressTimer();

  // ---- Members, in declaration order ----
  EntryList m_listEntries;
  size_t m_itCursor = EntryList::npos;
  bool m_bLowerCasePass = false;
  bool m_bAllEmailsPerContact = true;
  std::unique_ptr<CacheKeyHolder> m_pKeyHolder;
  std::unique_ptr<Regexp> m_pEmailRegexp;
  std::unique_ptr<Regexp> m_pNameTokenRegexp;
  std::unique_ptr<Regexp> m_pDisplayNameRegexp;
  std::string m_strUserName;
  std::string m_strKeyID = "NONE";
  std::string m_strSharedDataURL;
  std::string m_strResponseType;
  std::string m_strFeedVersion;
  std::string m_strFeedFormatVersion = "1.1";
  int32_t m_lFeedLastModified = 0;
  int32_t m_lFeedRequestTime = 0;
  std::string m_strFeedKey;
  HINTERNET m_hInternet = nullptr;     // root handle of the running download, owned
  HINTERNET m_hInternetUrl = nullptr;  // its request handle, owned
  // Guards the two handles against CancelDownload from another thread, and the flag it sets.
  std::mutex m_handleMutex;
  bool m_bDownloadCancelled = false;
  std::string m_strHostName = DEFAULT_AB_HOST;
  // Made and deleted by the page thread while the loader thread reports into it: every use holds
  // m_progressMutex.
  std::unique_ptr<ProgressTracker> m_progressTracker;

  // Not part of the model: the settings store, clock and diagnostic output that the per-user
  // flags and the cache path use; nullptr means the process's own. Not owned; each must outlive
  // the address book.
  class Registry* m_pRegistryStore = nullptr;
  class Clock* m_pRegistryClock = nullptr;
  class DebugOutput* m_pRegistryOutput = nullptr;
  // *m_pRegistryStore, or the process's store when it is null.
  class Registry& RegistryStore() const;
  // The HTTP client of Download (nullptr: the process's; not owned, must outlive the address
  // book); Download's diagnostic lines go to m_pRegistryOutput as well.
  class HttpClient* m_pHttpClient = nullptr;
  std::mutex m_progressMutex;
  // Not part of the model: the name-token table of the e-mail list processing, made on first use
  // for a sorted entry list and made again once the entries have changed. Page thread only.
  std::unique_ptr<NameTokenIndex> m_pNameTokenIndex;
  // Not part of the model: the ranked search over the sorted entries (made by
  // PrepareRankedSearch, made again once the entries changed), the user's use history that the
  // use store keeps, and whether sent addresses outside the book are collected. Page thread,
  // under the address book rule; the loader thread reads the history and builds the search while
  // the list is not handed over.
  std::unique_ptr<RankedSearch> m_pRankedSearch;
  UseHistory m_useHistory;
  bool m_bCollectRecipients = true;
};

}  // namespace qab
