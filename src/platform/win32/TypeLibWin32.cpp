// Type library registration on Windows: the system's LoadTypeLibEx (without registering),
// RegisterTypeLib and UnRegisterTypeLib, which write and remove the keys below
// HKEY_CLASSES_ROOT\TypeLib and HKEY_CLASSES_ROOT\Interface in the system registry (the process's
// settings store on Windows). A library is loaded from any file that holds one.
#include <cstring>
#include <string>

#include "platform/TypeLib.h"

#include <windows.h>
#include <oleauto.h>

namespace qab {

const char* const AUTOMATION_MARSHALLER_CLSID = "{00020424-0000-0000-C000-000000000046}";
const char* const DISPATCH_MARSHALLER_CLSID = "{00020420-0000-0000-C000-000000000046}";

namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string Narrow(BSTR text) {
  const int length = static_cast<int>(SysStringLen(text));
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, length, &out[0], n, nullptr, nullptr);
  return out;
}

// The library in the file at path, loaded without registering; nullptr when there is none.
::ITypeLib* LoadUnregistered(const std::string& path) {
  ::ITypeLib* library = nullptr;
  if (FAILED(LoadTypeLibEx(Wide(path).c_str(), REGKIND_NONE, &library))) return nullptr;
  return library;
}

class SystemTypeLibRegistrar : public TypeLibRegistrar {
 public:
  qab::HRESULT LoadTypeLib(const std::string& path, TypeLibrary& lib) override {
    ::ITypeLib* library = LoadUnregistered(path);
    if (library == nullptr) return TYPE_E_CANTLOADLIBRARY;
    TypeLibrary loaded;
    TLIBATTR* attr = nullptr;
    if (FAILED(library->GetLibAttr(&attr))) {
      library->Release();
      return TYPE_E_CANTLOADLIBRARY;
    }
    std::memcpy(&loaded.attr.guid, &attr->guid, sizeof loaded.attr.guid);
    loaded.attr.lcid = attr->lcid;
    loaded.attr.syskind = attr->syskind;
    loaded.attr.wMajorVerNum = attr->wMajorVerNum;
    loaded.attr.wMinorVerNum = attr->wMinorVerNum;
    loaded.attr.wLibFlags = attr->wLibFlags;
    library->ReleaseTLibAttr(attr);
    BSTR help = nullptr;
    if (SUCCEEDED(library->GetDocumentation(-1, nullptr, &help, nullptr, nullptr)))
      loaded.strHelpString = Narrow(help);
    SysFreeString(help);
    // The automation interfaces: dispatch interfaces and the dispatch views of dual ones.
    const UINT count = library->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
      TYPEKIND kind;
      if (FAILED(library->GetTypeInfoType(i, &kind)) || kind != TKIND_DISPATCH) continue;
      ::ITypeInfo* info = nullptr;
      if (FAILED(library->GetTypeInfo(i, &info))) continue;
      TYPEATTR* typeAttr = nullptr;
      BSTR name = nullptr;
      if (SUCCEEDED(info->GetTypeAttr(&typeAttr))) {
        TypeLibInterface item;
        std::memcpy(&item.iid, &typeAttr->guid, sizeof item.iid);
        item.bDual = (typeAttr->wTypeFlags & TYPEFLAG_FDUAL) != 0;
        if (SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)))
          item.strName = Narrow(name);
        loaded.interfaces.push_back(item);
        info->ReleaseTypeAttr(typeAttr);
      }
      SysFreeString(name);
      info->Release();
    }
    library->Release();
    lib = loaded;
    return S_OK;
  }

  qab::HRESULT RegisterTypeLib(const TypeLibrary&, const std::string& path,
                               const std::string& helpDir) override {
    ::ITypeLib* library = LoadUnregistered(path);
    if (library == nullptr) return TYPE_E_CANTLOADLIBRARY;
    std::wstring widePath = Wide(path);
    std::wstring wideHelp = Wide(helpDir);
    const ::HRESULT hr = ::RegisterTypeLib(library, &widePath[0],
                                           helpDir.empty() ? nullptr : &wideHelp[0]);
    library->Release();
    return hr;
  }

  qab::HRESULT UnRegisterTypeLib(const GUID& libid, uint16_t wMajor, uint16_t wMinor,
                                 uint32_t lcid, int syskind) override {
    return ::UnRegisterTypeLib(reinterpret_cast<const ::GUID&>(libid), wMajor, wMinor, lcid,
                               static_cast<SYSKIND>(syskind));
  }
};

}  // namespace

// The system registry is the process's store on Windows, and the system loads a library from any
// file: neither argument is needed.
std::unique_ptr<TypeLibRegistrar> NewTypeLibRegistrar(Registry&, const std::string&) {
  return std::make_unique<SystemTypeLibRegistrar>();
}

}  // namespace qab
