// BSTR and VARIANT on the system's object model (oleaut32): a BSTR made here can be handed to the
// system and one the system made can be freed here. The layouts in Com.h are the system's, so the
// system's functions are declared here on our own types (extern "C", __stdcall, imported).
#include <cstring>

#include "platform/Com.h"

extern "C" {
__declspec(dllimport) qab::BSTR __stdcall SysAllocString(qab::LPCOLESTR text);
__declspec(dllimport) qab::BSTR __stdcall SysAllocStringLen(qab::LPCOLESTR text, qab::UINT length);
__declspec(dllimport) qab::BSTR __stdcall SysAllocStringByteLen(const char* bytes,
                                                                qab::UINT byteLength);
__declspec(dllimport) void __stdcall SysFreeString(qab::BSTR text);
__declspec(dllimport) qab::UINT __stdcall SysStringLen(qab::BSTR text);
__declspec(dllimport) qab::UINT __stdcall SysStringByteLen(qab::BSTR text);
__declspec(dllimport) void __stdcall VariantInit(qab::VARIANT* v);
__declspec(dllimport) qab::HRESULT __stdcall VariantClear(qab::VARIANT* v);
__declspec(dllimport) qab::HRESULT __stdcall VariantCopy(qab::VARIANT* dest,
                                                         const qab::VARIANT* src);
__declspec(dllimport) qab::HRESULT __stdcall VariantChangeTypeEx(qab::VARIANT* dest,
                                                                 const qab::VARIANT* src,
                                                                 qab::LCID lcid,
                                                                 qab::USHORT flags,
                                                                 qab::VARTYPE vt);
__declspec(dllimport) qab::SAFEARRAY* __stdcall SafeArrayCreateVector(qab::VARTYPE vt,
                                                                      qab::LONG lLbound,
                                                                      qab::ULONG count);
__declspec(dllimport) qab::HRESULT __stdcall SafeArrayDestroy(qab::SAFEARRAY* psa);
__declspec(dllimport) qab::HRESULT __stdcall SafeArrayAccessData(qab::SAFEARRAY* psa,
                                                                 void** ppvData);
__declspec(dllimport) qab::HRESULT __stdcall SafeArrayUnaccessData(qab::SAFEARRAY* psa);
__declspec(dllimport) qab::HRESULT __stdcall SafeArrayGetLBound(qab::SAFEARRAY* psa,
                                                                qab::UINT nDim,
                                                                qab::LONG* plLbound);
__declspec(dllimport) qab::HRESULT __stdcall SafeArrayGetUBound(qab::SAFEARRAY* psa,
                                                                qab::UINT nDim,
                                                                qab::LONG* plUbound);
}

namespace qab {
namespace {

// Numbers as text are written and read in the invariant locale, whatever the user's is.
constexpr LCID kInvariantLocale = 0x7F;

}  // namespace

BSTR SysAllocString(LPCOLESTR text) { return ::SysAllocString(text); }

// The system leaves the units of a string made without a text unset; here they are zero.
BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  BSTR made = ::SysAllocStringLen(text, length);
  if (made != nullptr && text == nullptr) std::memset(made, 0, static_cast<size_t>(length) * 2);
  return made;
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) {
  BSTR made = ::SysAllocStringByteLen(bytes, byteLength);
  if (made != nullptr && bytes == nullptr) std::memset(made, 0, byteLength);
  return made;
}

void SysFreeString(BSTR text) { ::SysFreeString(text); }
UINT SysStringLen(BSTR text) { return ::SysStringLen(text); }
UINT SysStringByteLen(BSTR text) { return ::SysStringByteLen(text); }

void VariantInit(VARIANT* v) { ::VariantInit(v); }
HRESULT VariantClear(VARIANT* v) { return ::VariantClear(v); }
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) { return ::VariantCopy(dest, src); }
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG count) {
  return ::SafeArrayCreateVector(vt, lLbound, count);
}
HRESULT SafeArrayDestroy(SAFEARRAY* psa) { return ::SafeArrayDestroy(psa); }
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  return ::SafeArrayAccessData(psa, ppvData);
}
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return ::SafeArrayUnaccessData(psa); }
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  return ::SafeArrayGetLBound(psa, nDim, plLbound);
}
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  return ::SafeArrayGetUBound(psa, nDim, plUbound);
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  return ::VariantChangeTypeEx(dest, src, kInvariantLocale, flags, vt);
}

}  // namespace qab
