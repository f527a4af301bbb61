// The control's second scripting interface IQAddBook2, the class's default: IQAddBook's members
// with their DISPIDs and slots unchanged, then the ranked search and the use of sent recipients,
// with DISPIDs of their own above IQAddBook's. Used by the control, its type description and the
// page host.
#pragma once

#include "control/IQAddBook.h"
#include "resources/Identifiers.h"  // IID_IQAddBook2

namespace qab {

constexpr DISPID DISPID_Suggest = 20;
constexpr DISPID DISPID_RecipientOf = 21;
constexpr DISPID DISPID_NoteSent = 22;
constexpr DISPID DISPID_Forget = 23;
constexpr DISPID DISPID_CollectRecipients = 24;

// The most suggestions one Suggest call hands out.
constexpr LONG MAX_RANKED_SUGGESTIONS = 100;

class IQAddBook2 : public IQAddBook {
 public:
  // Up to max (1 to 100) ranked suggestions for query, one per recipient, as a VARIANT holding a
  // vector of VARIANT BSTRs (VT_ARRAY | VT_VARIANT, lower bound 0); the caller clears it.
  virtual HRESULT STDMETHODCALLTYPE Suggest(BSTR query, LONG max, VARIANT* suggestions) = 0;
  // What a page puts into the field when the user takes the suggestion entry.
  virtual HRESULT STDMETHODCALLTYPE RecipientOf(BSTR entry, BSTR* recipient) = 0;
  // Counts one use of each recipient of a sent message's To, Cc or Bcc text.
  virtual HRESULT STDMETHODCALLTYPE NoteSent(BSTR emailList) = 0;
  // The recipient is no longer suggested from use; a collected address is dropped.
  virtual HRESULT STDMETHODCALLTYPE Forget(BSTR recipient) = 0;
  // Whether sent recipients outside the address book are kept as suggestions (default 1).
  virtual HRESULT STDMETHODCALLTYPE get_CollectRecipients(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_CollectRecipients(LONG newVal) = 0;

 protected:
  ~IQAddBook2() = default;
};

}  // namespace qab
