// The page's thread on Linux: no apartment to enter, and the class object linked into the program.
#include "control/QAddBook.h"
#include "platform/ComCreate.h"

namespace qab {

PageApartment::PageApartment() : m_hr(S_OK) {}
PageApartment::~PageApartment() = default;

HRESULT CreateRegisteredInstance(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = DllGetClassObject(clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(nullptr, riid, ppv);
}

}  // namespace qab
