// The page's PARAM values.
#include "hosting/PropertyBag.h"

#include <algorithm>
#include <cstring>

namespace qab {

namespace {

// Keeps a page's parameters as UTF-16 text pairs and converts them only at the edge, when a
// control reads one as another type or writes one back. Set and Read share one lookup that ignores
// ASCII case, so a name has at most one entry; Write turns its variant into text and ends in Set.
// The object lives by its reference count and deletes itself at the last Release.
bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::u16string FromBstr(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : u""; }

std::u16string FromUtf8(const std::string& text) {
  // The BSTR is only a stop on the way: its characters are copied by their stored length, so
  // embedded zeros survive, and then it is freed.
  BSTR b = Utf8ToBstr(text);
  std::u16string s = FromBstr(b);
  SysFreeString(b);
  return s;
}

}  // namespace

std::vector<std::pair<std::u16string, std::u16string>>::iterator PropertyBag::Find(
    const std::u16string& name) {
  return std::find_if(m_values.begin(), m_values.end(),
                      [&](const auto& kv) { return EqualNoCase(kv.first, name); });
}

void PropertyBag::Set(const std::u16string& name, const std::u16string& value) {
  auto it = Find(name);
  if (it != m_values.end())
    it->second = value;
  else
    m_values.emplace_back(name, value);
}

void PropertyBag::SetUtf8(const std::string& name, const std::string& value) {
  Set(FromUtf8(name), FromUtf8(value));
}

bool PropertyBag::Has(const std::u16string& name) const {
  // Repeats the comparison because Find is not const.
  return std::any_of(m_values.begin(), m_values.end(),
                     [&](const auto& kv) { return EqualNoCase(kv.first, name); });
}

HRESULT PropertyBag::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
    *ppv = static_cast<IPropertyBag*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG PropertyBag::AddRef() { return ++m_lRefs; }

ULONG PropertyBag::Release() {
  const ULONG n = --m_lRefs;
  if (n == 0) delete this;
  return n;
}

HRESULT PropertyBag::Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) {
  if (pszPropName == nullptr || pVar == nullptr) return E_POINTER;
  auto it = Find(pszPropName);
  if (it == m_values.end()) return E_INVALIDARG;
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  // Allocated by length, so an empty value still gives a real BSTR and null can only mean that
  // memory ran out.
  text.bstrVal = SysAllocStringLen(it->second.data(), static_cast<UINT>(it->second.size()));
  if (text.bstrVal == nullptr) return E_OUTOFMEMORY;
  const VARTYPE wanted = pVar->vt;
  // Here the BSTR passes to the caller, so text is not cleared on this path.
  if (wanted == VT_EMPTY || wanted == VT_BSTR) {
    *pVar = text;
    return S_OK;
  }
  VARIANT converted;
  VariantInit(&converted);
  // Converting into a second variant leaves *pVar as it was on failure. The text "12" asked for as
  // VT_I4 gives 12; "abc" fails.
  const HRESULT hr = VariantChangeType(&converted, &text, 0, wanted);
  VariantClear(&text);
  if (FAILED(hr)) {
    if (pErrorLog != nullptr) {
      EXCEPINFO ei;
      std::memset(&ei, 0, sizeof ei);
      ei.scode = hr;
      pErrorLog->AddError(pszPropName, &ei);
    }
    return hr;
  }
  *pVar = converted;
  return S_OK;
}

HRESULT PropertyBag::Write(LPCOLESTR pszPropName, VARIANT* pVar) {
  if (pszPropName == nullptr || pVar == nullptr) return E_POINTER;
  VARIANT text;
  VariantInit(&text);
  const HRESULT hr = VariantChangeType(&text, pVar, VARIANT_ALPHABOOL, VT_BSTR);
  if (FAILED(hr)) return hr;
  Set(pszPropName, FromBstr(text.bstrVal));
  VariantClear(&text);
  return S_OK;
}

}  // namespace qab
