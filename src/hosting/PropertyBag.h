// The PARAM values of a page as the control's IPersistPropertyBag::Load reads them. Used by the
// page host; one thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Com.h"

namespace qab {

// Name/value pairs held as text. Names compare without regard to ASCII case; setting a name
// again replaces its value and keeps the first spelling. Starts with one reference (the
// creator's): make it with MakeComObject<PropertyBag>().
class PropertyBag final : public IPropertyBag {
 public:
  PropertyBag() = default;
  PropertyBag(const PropertyBag&) = delete;
  PropertyBag& operator=(const PropertyBag&) = delete;

  // The value as UTF-16 text, or from UTF-8.
  void Set(const std::u16string& name, const std::u16string& value);
  void SetUtf8(const std::string& name, const std::string& value);
  bool Has(const std::u16string& name) const;
  size_t Count() const { return m_values.size(); }

  // IUnknown: IUnknown and IPropertyBag.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // Read: E_POINTER for a NULL name or pVar; E_INVALIDARG for a name the bag does not hold, with
  // *pVar untouched. With pVar's tag VT_EMPTY or VT_BSTR a new BSTR the caller frees; any other
  // tag asks for that type, converted as VariantChangeType does, whose error is returned (and
  // handed to pErrorLog with the error in scode) when the text does not convert. *pVar's old
  // value is not freed: on entry only its tag counts.
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar,
                                 IErrorLog* pErrorLog) override;
  // Write: stores the value as text (VariantChangeType to VT_BSTR, bools as "True"/"False");
  // E_POINTER for NULL arguments, the conversion's error when it has no text form.
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) override;

 private:
  ~PropertyBag() = default;
  std::vector<std::pair<std::u16string, std::u16string>>::iterator Find(const std::u16string& n);

  ULONG m_lRefs = 1;
  std::vector<std::pair<std::u16string, std::u16string>> m_values;
};

}  // namespace qab
