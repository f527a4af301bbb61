// A stand-in control for tests of dispatch and hosting: IQAddBook with a few members that answer
// fixed values, its IDispatch answered from the type description, and reference counting that
// tests can watch.
#pragma once

#include <string>

#include "control/IQAddBook.h"
#include "platform/Automation.h"
#include "resources/QAddBookTypeInfo.h"

namespace qab {
namespace testing_fakes {

// Gives dispatch and hosting tests a real COM object whose behaviour is fixed and can be inspected
// afterwards. A call may arrive directly through IQAddBook or by name: GetIDsOfNames looks the
// name up in the type description, and Invoke lets DispInvoke unpack the arguments and call the
// same virtual member. The public fields record what reached the object, so a test can compare
// them after a call. Reference counting only counts, so the object can live on the test's stack.
class FakeQAddBook final : public IQAddBook {
 public:
  // Answers of GetFirstSuggestion: this suggestion for a prefix of "jo" (case-blind through the
  // caller's text as given), a NULL string otherwise; E_INVALIDARG past 80 bytes.
  static constexpr const char* kSuggestion = "Joan Lee <joan@example.com>";

  // Starts at 1 for the test's own reference. After a host has released everything it took, the
  // count must be back at 1; a higher value means a leaked reference, a lower one a Release too
  // many.
  ULONG m_lRefs = 1;
  LONG m_lUseAutoComplete = 1;
  // Keeps -100 until ReloadCache runs, so a test can tell a call that passed 0 from no call at
  // all.
  LONG m_lLastReloadForce = -100;
  std::string m_strLastInput;
  // Counts GetFirstSuggestion and GetNextSuggestion together, including calls that return an
  // error; the other members leave it alone.
  int m_nCalls = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQAddBook) {
      *ppv = static_cast<IQAddBook*>(this);
      // The pointer handed out carries its own reference, as COM requires, so each successful
      // query must be matched by a Release.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Never deletes: the test owns the object.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_lRefs; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_lRefs; }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo == nullptr) return E_POINTER;
    *ppTInfo = nullptr;
    // The object has a single type description, so 0 is the one valid index. The out pointer was
    // cleared beforehand and stays NULL on this path.
    if (iTInfo != 0) return DISP_E_BADINDEX;
    return GetQAddBookTypeInfo(IID_IQAddBook, ppTInfo);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                          DISPID* rgDispId) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return DescriptionGetIDsOfNames(IQAddBookDescription(), rgszNames, cNames, rgDispId);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    // COM reserves riid here, and a caller must pass IID_NULL.
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* ti = nullptr;
    HRESULT hr = GetQAddBookTypeInfo(IID_IQAddBook, &ti);
    if (FAILED(hr)) return hr;
    // DispInvoke checks and converts the arguments against the type description before calling the
    // virtual member, so a wrong argument type or count fails without reaching the member.
    hr = DispInvoke(static_cast<IQAddBook*>(this), ti, dispIdMember, wFlags, pDispParams,
                    pVarResult, pExcepInfo, puArgErr);
    // The type info was needed only for this one call; releasing it after DispInvoke keeps
    // repeated calls from piling up references.
    ti->Release();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE GetFirstSuggestion(BSTR startsWith, BSTR* suggestion) override {
    ++m_nCalls;
    if (suggestion == nullptr) return E_POINTER;
    // Stored before the length check, so a test can see the input even when it is refused: 80
    // bytes go on to the comparison, 81 return E_INVALIDARG and leave *suggestion untouched. The
    // comparison is byte for byte with "jo".
    m_strLastInput = BstrToNarrow(startsWith);
    if (m_strLastInput.size() > 80) return E_INVALIDARG;
    *suggestion = m_strLastInput == "jo" ? NarrowToBstr(kSuggestion) : nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNextSuggestion(BSTR startsWith, BSTR* suggestion) override {
    ++m_nCalls;
    // Success with a NULL string is how the end of the suggestions is reported. Unlike
    // GetFirstSuggestion there is no length limit here.
    if (suggestion == nullptr) return E_POINTER;
    m_strLastInput = BstrToNarrow(startsWith);
    *suggestion = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Version(BSTR* versionString) override {
    if (versionString == nullptr) return E_POINTER;
    *versionString = NarrowToBstr("Product=1.0.0.51 File=2004.6.14.1");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsAddressBookCacheReady(LONG* ready) override {
    if (ready == nullptr) return E_POINTER;
    *ready = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReloadCache(LONG force) override {
    m_lLastReloadForce = force;
    return S_OK;
  }
  // Echoes its input: the units exactly as they arrived; NULL stays NULL.
  HRESULT STDMETHODCALLTYPE GetInAddressBookFlags(BSTR emailListIn, BSTR* flags) override {
    // The copy takes its length from SysStringLen and not from a terminator, so embedded zero
    // units survive and an empty string stays distinct from NULL.
    if (flags == nullptr) return E_POINTER;
    *flags = emailListIn ? SysAllocStringLen(emailListIn, SysStringLen(emailListIn)) : nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreprocessEmailList(BSTR, BSTR* emailListOut) override {
    if (emailListOut == nullptr) return E_POINTER;
    *emailListOut = NarrowToBstr("");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_FeedLastModified(LONG* timestamp) override {
    if (timestamp == nullptr) return E_POINTER;
    *timestamp = 1087200000;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_FeedFormatVersion(BSTR* versionString) override {
    if (versionString == nullptr) return E_POINTER;
    *versionString = nullptr;
    return S_OK;
  }
  // Fails whatever pointer it gets, which gives tests a member whose error must travel back
  // through the caller's path.
  HRESULT STDMETHODCALLTYPE get_FeedRequestTime(LONG*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE get_UseAutoComplete(LONG* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = m_lUseAutoComplete;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_UseAutoComplete(LONG newVal) override {
    // Stored without normalising, so a put of 7 reads back as 7.
    m_lUseAutoComplete = newVal;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteCache(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsAutoCompleteControlReady(LONG* ready) override {
    if (ready == nullptr) return E_POINTER;
    *ready = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ConsentRequired(LONG* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResponseTime(LONG* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = -1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResponseType(BSTR* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SlowStartThreshold(LONG* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 1000;
    return S_OK;
  }
};

}  // namespace testing_fakes
}  // namespace qab
