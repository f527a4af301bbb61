// The control's scripting interface IQAddBook (dual: the IDispatch slots, then its own members in
// vtable order) and the dispatch ids of its members and of the _IQAddBookEvents events. Used by
// the control, its type description and the page host.
#pragma once

#include "platform/Com.h"
#include "resources/Identifiers.h"  // IID_IQAddBook, DIID__IQAddBookEvents

namespace qab {

constexpr DISPID DISPID_GetFirstSuggestion = 3;
constexpr DISPID DISPID_GetNextSuggestion = 4;
constexpr DISPID DISPID_Version = 5;
constexpr DISPID DISPID_IsAddressBookCacheReady = 6;
constexpr DISPID DISPID_ReloadCache = 7;
constexpr DISPID DISPID_GetInAddressBookFlags = 8;
constexpr DISPID DISPID_PreprocessEmailList = 9;
constexpr DISPID DISPID_FeedLastModified = 10;
constexpr DISPID DISPID_FeedFormatVersion = 11;
constexpr DISPID DISPID_FeedRequestTime = 12;
constexpr DISPID DISPID_UseAutoComplete = 13;
constexpr DISPID DISPID_DeleteCache = 14;
constexpr DISPID DISPID_IsAutoCompleteControlReady = 15;
constexpr DISPID DISPID_ConsentRequired = 16;
constexpr DISPID DISPID_ResponseTime = 17;
constexpr DISPID DISPID_ResponseType = 18;
constexpr DISPID DISPID_SlowStartThreshold = 19;

// _IQAddBookEvents.
constexpr DISPID DISPID_OnAddressBookCacheReady = 1;
constexpr DISPID DISPID_OnAutoCompleteControlReady = 2;
constexpr DISPID DISPID_OnAddressBookRequestFailed = 3;  // [in] BSTR reason
constexpr DISPID DISPID_OnAddressBookCacheError = 4;     // [in] BSTR reason
constexpr DISPID DISPID_OnSlowStart = 5;
constexpr DISPID DISPID_OnSlowStartProgress = 6;  // [in] double percentComplete

// Every member returns an HRESULT; the caller owns every BSTR handed out.
class IQAddBook : public IDispatch {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetFirstSuggestion(BSTR startsWith, BSTR* suggestion) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNextSuggestion(BSTR startsWith, BSTR* suggestion) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Version(BSTR* versionString) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsAddressBookCacheReady(LONG* ready) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReloadCache(LONG force) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInAddressBookFlags(BSTR emailListIn, BSTR* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE PreprocessEmailList(BSTR emailListIn, BSTR* emailListOut) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FeedLastModified(LONG* timestamp) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FeedFormatVersion(BSTR* versionString) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FeedRequestTime(LONG* timestamp) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UseAutoComplete(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UseAutoComplete(LONG newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteCache(LONG disableAutoComplete) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsAutoCompleteControlReady(LONG* ready) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ConsentRequired(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResponseTime(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResponseType(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SlowStartThreshold(LONG* pVal) = 0;

 protected:
  ~IQAddBook() = default;
};

}  // namespace qab
