// Type library registration as the system's RegisterTypeLib and UnRegisterTypeLib do it: the
// library's keys below HKEY_CLASSES_ROOT\TypeLib and the keys of its automation interfaces below
// HKEY_CLASSES_ROOT\Interface. Used by installation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ComTypes.h"

namespace qab {

class Registry;

constexpr int SYS_WIN32 = 1;

// What the library's attributes (TLIBATTR) hold of use here.
struct TypeLibAttributes {
  GUID guid;
  uint32_t lcid;
  int syskind;
  uint16_t wMajorVerNum;
  uint16_t wMinorVerNum;
  uint16_t wLibFlags;
};

// An interface of the library that automation marshals: a dual interface or a dispatch
// interface.
struct TypeLibInterface {
  IID iid;
  std::string strName;
  bool bDual = false;  // a dual interface; else a dispatch interface
};

// A loaded type library: attributes, help string, and its automation interfaces.
struct TypeLibrary {
  TypeLibAttributes attr;
  std::string strHelpString;
  std::vector<TypeLibInterface> interfaces;
};

// The marshallers a registered interface names as its proxy and stub: the automation marshaller
// for a dual interface, the dispatch marshaller for a dispatch interface.
extern const char* const AUTOMATION_MARSHALLER_CLSID;  // {00020424-0000-0000-C000-000000000046}
extern const char* const DISPATCH_MARSHALLER_CLSID;    // {00020420-0000-0000-C000-000000000046}

class TypeLibRegistrar {
 public:
  virtual ~TypeLibRegistrar() = default;
  // LoadTypeLib: the library held by the file at path (a module that carries one, or a library
  // file). S_OK with lib filled, or TYPE_E_CANTLOADLIBRARY.
  virtual HRESULT LoadTypeLib(const std::string& path, TypeLibrary& lib) = 0;
  // RegisterTypeLib: TypeLib\{LIBID}\<major>.<minor> (default: the help string), its subkeys
  // <lcid in hex>\win32 (default: path), FLAGS (the library flags in decimal) and HELPDIR
  // (helpDir), and for each interface Interface\{IID} (default: its name) with ProxyStubClsid32
  // and ProxyStubClsid (default: its marshaller) and TypeLib (default: {LIBID}, value
  // Version "<major>.<minor>"). S_OK, or the store's error as an HRESULT; the keys written before
  // a failure stay.
  virtual HRESULT RegisterTypeLib(const TypeLibrary& lib, const std::string& path,
                                  const std::string& helpDir) = 0;
  // UnRegisterTypeLib: removes the interface keys of the library registered for that version
  // (those whose TypeLib names this library), the version's key, and TypeLib\{LIBID} when no
  // version is left. S_OK, TYPE_E_REGISTRYACCESS when the version is not registered, or the
  // store's error as an HRESULT.
  virtual HRESULT UnRegisterTypeLib(const GUID& libid, uint16_t wMajor, uint16_t wMinor,
                                    uint32_t lcid, int syskind) = 0;
};

// The registrar on store (not owned; must outlive it). LoadTypeLib finds the module's own
// library (the one GetModuleTypeLibrary of resources/ describes) in the file at modulePath, and
// no library in any other file.
std::unique_ptr<TypeLibRegistrar> NewTypeLibRegistrar(Registry& store,
                                                      const std::string& modulePath);

}  // namespace qab
