// Type libraries on Linux: there is no system type library to load; the descriptions serve.
#include "platform/Automation.h"

namespace qab {

HRESULT GetModuleTypeInfo(const GUID&, ITypeInfo** ppTypeInfo) {
  if (ppTypeInfo == nullptr) return E_POINTER;
  *ppTypeInfo = nullptr;
  return TYPE_E_CANTLOADLIBRARY;
}

}  // namespace qab
