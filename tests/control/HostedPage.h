// One page hosting the control for a test, as a browser hosts it: the control from its class
// object, a client site for the page's address, the PARAMs in a property bag, an event listener,
// and activation that creates the window. The control's store is a pair of hive files in a fresh
// folder, its downloads go to a scripted client, and time is moved by hand. Script calls go
// through IDispatch (GetIDsOfNames, then Invoke). One page at a time: it installs the process's
// tick source for its life.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ControlFakes.h"
#include "control/QAddBook.h"
#include "fakes/TempFolder.h"
#include "hosting/EventSink.h"
#include "hosting/PageSite.h"
#include "platform/Com.h"

namespace qab {

using Params = std::vector<std::pair<std::string, std::string>>;

// A blinded name and key id that pass their validator.
extern const char* const kBlindedName;
extern const char* const kKeyId;
// An approved page and one that is not.
extern const char* const kApprovedPage;
extern const char* const kForeignPage;

// Signed-in PARAMs for kBlindedName, with extra PARAMs after them.
Params SignedIn(const Params& extra = {});

struct PageOptions {
  std::string strUrl = kApprovedPage;
  Params params = SignedIn();
  bool bSite = true;
  PageSiteOptions site;
  bool bLoad = true;  // Load with the PARAMs; InitNew otherwise
  // AutoComplete turned on for this user in the store before Load ("" none).
  std::string strEnabledUser = kBlindedName;
};

// One event as the listener got it: its name and its argument (text or number), if any.
struct FiredEvent {
  std::string strName;
  std::string strReason;
  double dPercent = 0;
};

// A script result: the HRESULT, whether the value is a NULL string, and the value.
struct ScriptValue {
  HRESULT hr = E_UNEXPECTED;
  VARTYPE vt = VT_EMPTY;
  bool bNullString = false;
  std::string strText;
  LONG lValue = 0;
  std::vector<std::string> items;  // the strings of a VT_ARRAY | VT_VARIANT result
};

// A feed body: the header line with the stamps and status, then one list line per name.
std::string FeedBody(const std::string& status, long lastModified, long requestTime,
                     const std::vector<std::string>& lists = {});

class HostedPage {
 public:
  HostedPage();
  ~HostedPage();  // Close()
  HostedPage(const HostedPage&) = delete;
  HostedPage& operator=(const HostedPage&) = delete;

  // Creates the control and hands it the site, store and client, connects the listener and
  // loads (result in hrLoad); no window yet.
  void Create(const PageOptions& options = {});
  // Activates the control: its window is created.
  void Activate();
  // Create, Activate and one Pump, so that a load asked for at start-up has begun.
  void Open(const PageOptions& options = {});
  // Destroys the window as a page unload does (waiting for a running load).
  void CloseWindow();
  // CloseWindow, then disconnects and releases everything.
  void Close();
  // Disconnects and releases everything without closing the window, as a careless host does.
  void ReleaseWithoutClose();

  // Dispatches every message waiting in this thread's queue.
  void Pump();
  // Moves time on by ms and pumps.
  void Advance(DWORD ms);
  // Waits for the running loader thread to end, then lets the poll timer see it.
  void FinishLoad();

  // Script calls through IDispatch.
  ScriptValue Get(const char* name);
  ScriptValue Call(const char* name, const std::vector<VARIANT>& args);
  ScriptValue CallText(const char* name, const std::u16string& text);
  ScriptValue CallText(const char* name, const std::string& text);
  ScriptValue CallLong(const char* name, LONG value);
  HRESULT Put(const char* name, LONG value);

  std::vector<std::string> EventNames() const;
  // The process's diagnostic lines written since this page was made.
  std::vector<std::string> OutputLines() const;
  bool HasOutputLine(const std::string& line) const;

  // The current user's cache file of the store (the address book must exist).
  std::string CacheFilePath() const;
  bool CacheFileExists() const;
  // Both hive files' text, to see whether anything was written.
  std::string StoreSnapshot() const;

  TempFolder folder;
  HookedRegistry* store = nullptr;  // owned by m_store
  ScriptedHttp http;
  SleepWatchingTicks ticks;
  QAddBook* control = nullptr;
  ComPtr<IDispatch> disp;
  ComPtr<IQAddBook> book;
  HRESULT hrLoad = E_UNEXPECTED;
  std::vector<FiredEvent> events;

 private:
  std::unique_ptr<Registry> m_store;
  TickSource* m_pTicksBefore = nullptr;
  ComPtr<IUnknown> m_spControl;
  ComPtr<IOleObject> m_spOle;
  ComPtr<EventSink> m_spSink;
  ComPtr<PageSite> m_spSite;
  bool m_bWindow = false;
  size_t m_nOutputStart = 0;
};

// The test program's own diagnostic output file and process store folder (set up by its main).
std::string ProcessOutputPath();
// Sets DebugLevel in the process's store for the life of the object (controls read it when made).
class ScopedDebugLevel {
 public:
  explicit ScopedDebugLevel(uint32_t level);
  ~ScopedDebugLevel();
};

}  // namespace qab

namespace qab {

// Opens an approved, signed-in page whose start-up load gets an "OK" feed of the lists, and lets
// that load end.
void OpenWithBook(HostedPage& page, const std::vector<std::string>& lists = {"friends", "family"});

// A DWORD value of the signed-in user's AutoComplete key in the page's store (dwDefault when
// missing).
uint32_t UserValue(HostedPage& page, const char* name, uint32_t dwDefault = 99);

}  // namespace qab
