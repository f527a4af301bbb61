// What the demo's To field asks of the hosted control. The host of the demo implements it over the
// real control; the tests over a fake. Every call, and every event, runs on the page's thread (the
// thread that runs the screen or the line mode). All texts are UTF-8.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qab {

// Where the address book's load stands: still loading, ready (suggestions are answered), or failed
// (the last load ended with OnAddressBookRequestFailed or OnAddressBookCacheError).
enum class DemoLoad { kLoading, kReady, kFailed };

class DemoPage {
 public:
  virtual ~DemoPage() = default;

  // Up to max suggestions for prefix, in the control's order: GetFirstSuggestion, then
  // GetNextSuggestion until it answers nothing or max are found. Empty when there are none or the
  // address book is not usable.
  virtual std::vector<std::string> Suggestions(const std::string& prefix, size_t max) = 0;
  // Whether the field lists the ranked suggestions (Ranked) rather than the prefix list above.
  virtual bool IsRanked() const { return false; }
  // Up to max (1 to 100) ranked suggestions for query, one per recipient, most used first
  // (the control's Suggest). Empty when there are none or the address book is not usable.
  virtual std::vector<std::string> Ranked(const std::string& query, size_t max) {
    (void)query;
    (void)max;
    return {};
  }
  // The control's RecipientOf of a taken suggestion; "" when it answers nothing.
  virtual std::string Recipient(const std::string& entry) {
    (void)entry;
    return std::string();
  }
  // The control's NoteSent of a sent list, and its Forget of a suggestion.
  virtual void NoteSent(const std::string& list) { (void)list; }
  virtual void Forget(const std::string& entry) { (void)entry; }
  // GetInAddressBookFlags of the typed list ("1,0,1"); "" when the control answers nothing.
  virtual std::string Flags(const std::string& list) = 0;
  // PreprocessEmailList of the typed list ("a@x,jj"); "" when the control answers nothing.
  virtual std::string Processed(const std::string& list) = 0;
  // Why the last Flags or Processed call got no answer when the control refused the list (it is
  // longer than the control takes); "" when it was not refused.
  virtual std::string Refusal() { return std::string(); }
  // ReloadCache(1): a forced reload; its outcome arrives later as an event.
  virtual void Reload() = 0;
  // The control's properties of the same names: milliseconds of the last feed request (-1 when
  // unknown), and the feed's last-modified and request stamps in seconds since 1970 (0 when the
  // address book is not ready).
  virtual long ResponseTime() = 0;
  virtual long FeedLastModified() = 0;
  virtual long FeedRequestTime() = 0;
  // The control's ResponseType: the status text of the last feed request ("OK", "NO-CHANGE", or
  // the request's failure text); "" when the control answers nothing.
  virtual std::string ResponseType() = 0;
  // Where the load stands now (see DemoLoad); the line mode waits until it is not kLoading.
  virtual DemoLoad LoadState() = 0;
  // Runs what is waiting on the page's thread (posted messages, due timers) and returns at once;
  // events reach onEvent from inside this call.
  virtual void Pump() = 0;

  // Receives the control's events as they fire: the event's name ("OnAddressBookCacheReady",
  // "OnAutoCompleteControlReady", "OnAddressBookRequestFailed", "OnAddressBookCacheError",
  // "OnSlowStart", "OnSlowStartProgress"), its reason text or "", and its percentage or 0. The
  // screen and the line mode set it while they run and put the previous handler back afterwards.
  std::function<void(const std::string& name, const std::string& text, double value)> onEvent;
};

}  // namespace qab
