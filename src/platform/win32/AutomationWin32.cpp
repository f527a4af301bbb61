// The module's type library on Windows: the system's LoadTypeLibEx (without registering) of the
// module file that holds this code, so that the type infos handed to a container are the
// system's own, with every slot a container may call. The interfaces of Com.h are the system's
// vtables, so the system's type info is handed out as ours.
#include "platform/Automation.h"

// The system's headers come after ours, whose names their macros would replace; they define the
// calling convention macro again, the same.
#undef STDMETHODCALLTYPE
#include <windows.h>
#include <oleauto.h>

namespace qab {

HRESULT GetModuleTypeInfo(const GUID& guid, ITypeInfo** ppTypeInfo) {
  if (ppTypeInfo == nullptr) return E_POINTER;
  *ppTypeInfo = nullptr;
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&GetModuleTypeInfo), &module))
    return TYPE_E_CANTLOADLIBRARY;
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return TYPE_E_CANTLOADLIBRARY;
  ::ITypeLib* library = nullptr;
  if (FAILED(LoadTypeLibEx(path, REGKIND_NONE, &library))) return TYPE_E_CANTLOADLIBRARY;
  ::ITypeInfo* info = nullptr;
  const HRESULT hr = library->GetTypeInfoOfGuid(reinterpret_cast<const ::GUID&>(guid), &info);
  library->Release();
  if (FAILED(hr)) return hr;
  *ppTypeInfo = reinterpret_cast<qab::ITypeInfo*>(info);
  return S_OK;
}

}  // namespace qab
