// The page's thread on Windows: a single-threaded apartment with OLE, and classes created from
// their registration. The system's functions are declared on our own types (the layouts of GUID
// and the interfaces are the system's), as for BSTR and VARIANT.
#include "platform/ComCreate.h"

extern "C" {
__declspec(dllimport) qab::HRESULT __stdcall OleInitialize(void* reserved);
__declspec(dllimport) void __stdcall OleUninitialize();
__declspec(dllimport) qab::HRESULT
    __stdcall CoCreateInstance(const qab::CLSID& rclsid, qab::IUnknown* outer, qab::DWORD context,
                               const qab::IID& riid, void** ppv);
}

namespace qab {
namespace {
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
}  // namespace

PageApartment::PageApartment() : m_hr(::OleInitialize(nullptr)) {}

PageApartment::~PageApartment() {
  if (SUCCEEDED(m_hr)) ::OleUninitialize();
}

HRESULT CreateRegisteredInstance(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  return ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
}

}  // namespace qab
