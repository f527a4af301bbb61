// The class registration table applied to, and removed from, HKEY_CLASSES_ROOT; the type library
// loader; the module's paths and the installation's message boxes.
#include <cstdio>
#include <utility>
#include <vector>

#include "install/InstallSteps.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "resources/Identifiers.h"
#include "resources/StringTable.h"
#include "registry/RegistryKey.h"

namespace qab {
namespace {

// One row of the table: a key below HKEY_CLASSES_ROOT and one value of it, or the key alone. A
// null value name is the default value; the data may hold kModule.
struct ClassRow {
  std::string strKey;
  const char* pValueName;
  std::string strData;
  // For a key whose presence is all that matters: it is created without a value, and pValueName
  // and strData go unused.
  bool bKeyOnly;
};

// The placeholder for the module's full path.
const char* const kModule = "%MODULE%";

std::string Braced(const GUID& guid) { return "{" + FormatGuid(guid) + "}"; }

std::string ClassKey() { return "CLSID\\" + Braced(CLSID_QAddBook); }

// The order of the rows matters. A key stands before its subkeys, and rows of the same key stand
// together, as the two for InprocServer32 do. Registration walks down the table; removal walks up,
// so MiscStatus\1 goes before MiscStatus, and it recognises a repeated key only when the rows are
// neighbours.
std::vector<ClassRow> ClassTable() {
  const std::string progId = QADDBOOK_PROGID;
  const std::string indep = QADDBOOK_VERSION_INDEPENDENT_PROGID;
  const std::string clsid = Braced(CLSID_QAddBook);
  const std::string cls = ClassKey();
  return {
      {progId, nullptr, QADDBOOK_CLASS_NAME, false},
      {progId + "\\CLSID", nullptr, clsid, false},
      {indep, nullptr, QADDBOOK_CLASS_NAME, false},
      {indep + "\\CLSID", nullptr, clsid, false},
      {indep + "\\CurVer", nullptr, progId, false},
      {cls, nullptr, QADDBOOK_CLASS_NAME, false},
      {cls + "\\ProgID", nullptr, progId, false},
      {cls + "\\VersionIndependentProgID", nullptr, indep, false},
      {cls + "\\Programmable", nullptr, "", true},
      {cls + "\\InprocServer32", nullptr, kModule, false},
      {cls + "\\InprocServer32", "ThreadingModel", "Apartment", false},
      {cls + "\\Control", nullptr, "", true},
      {cls + "\\Insertable", nullptr, "", true},
      {cls + "\\ToolboxBitmap32", nullptr,
       std::string(kModule) + ", " + std::to_string(MODULE_TOOLBOX_BITMAP_ID), false},
      {cls + "\\MiscStatus", nullptr, "0", false},
      {cls + "\\MiscStatus\\1", nullptr, "131473", false},
      {cls + "\\TypeLib", nullptr, Braced(LIBID_QIMPOUTLLib), false},
      {cls + "\\Version", nullptr, "1.0", false},
  };
}

// Replaces the first placeholder only; data without one, such as "Apartment", comes back
// unchanged.
std::string WithModule(std::string data, const std::string& modulePath) {
  const size_t at = data.find(kModule);
  if (at != std::string::npos) data.replace(at, std::string(kModule).size(), modulePath);
  return data;
}

// The module's path with its file name's extension (if any) replaced by ".tlb".
std::string TypeLibFilePath(const std::string& modulePath) {
  const size_t slash = modulePath.find_last_of(PATH_SEPARATORS);
  const size_t dot = modulePath.rfind('.');
  const bool bHasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (bHasExtension ? modulePath.substr(0, dot) : modulePath) + ".tlb";
}

// The folder of path without its last separator ("C:\\dir" of "C:\\dir\\qaddbook.dll"), but a
// root keeps it ("/", "C:\\").
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of(PATH_SEPARATORS);
  if (slash == std::string::npos) return ".";
  if (slash == 0 || path[slash - 1] == ':') return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

}  // namespace

// Only the class key is cleared beforehand; the ProgID keys are written over. Rows written before
// a failure stay in the registry.
HRESULT RegisterClassTable(InstallPlatform& platform, const std::string& modulePath) {
  const long removed =
      RegistryKey::RecursiveDeleteKey(platform.store, HKEY_CLASSES_ROOT, ClassKey().c_str());
  // Not found is the normal case of a first registration.
  if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return SELFREG_E_CLASS;
  for (const ClassRow& row : ClassTable()) {
    RegistryKey key(platform.store);
    if (!key.OpenCreate(HKEY_CLASSES_ROOT, row.strKey.c_str())) return SELFREG_E_CLASS;
    if (row.bKeyOnly) continue;
    if (!key.SetStringValue(row.pValueName, WithModule(row.strData, modulePath)))
      return SELFREG_E_CLASS;
  }
  return S_OK;
}

HRESULT UnregisterClassTable(InstallPlatform& platform) {
  const std::vector<ClassRow> table = ClassTable();
  RegKeyHandle root;
  const long opened = platform.store.OpenKey(HKEY_CLASSES_ROOT, "", KEY_ALL_ACCESS, root);
  if (opened == ERROR_FILE_NOT_FOUND) return S_OK;
  if (opened != ERROR_SUCCESS) {
    // A store that cannot be changed but holds none of the table's keys has nothing to remove.
    for (const ClassRow& row : table) {
      RegKeyHandle key;
      if (platform.store.OpenKey(HKEY_CLASSES_ROOT, row.strKey, KEY_READ, key) !=
          ERROR_FILE_NOT_FOUND)
        return SELFREG_E_CLASS;
    }
    return S_OK;
  }
  std::string last;
  for (auto row = table.rbegin(); row != table.rend(); ++row) {
    // A key of several rows is removed once; a key with subkeys of others' stays.
    if (row->strKey == last) continue;
    last = row->strKey;
    platform.store.DeleteKey(root, row->strKey);
  }
  return S_OK;
}

// When both attempts fail, loadedPath is empty and the result is that of the second one, so the
// first error is not seen by the caller.
HRESULT LoadModuleTypeLib(InstallPlatform& platform, const std::string& modulePath,
                          TypeLibrary& lib, std::string& loadedPath) {
  loadedPath = modulePath;
  HRESULT hr = platform.typeLibs.LoadTypeLib(loadedPath, lib);
  if (SUCCEEDED(hr)) return hr;
  loadedPath = TypeLibFilePath(modulePath);
  hr = platform.typeLibs.LoadTypeLib(loadedPath, lib);
  if (FAILED(hr)) loadedPath.clear();
  return hr;
}

bool GetModulePaths(InstallPlatform& platform, std::string& fullPath, std::string& shortPath) {
  // A path cut to fit a buffer would name another file, so a path too long is a failure.
  if (!platform.module.GetModuleFileName(fullPath) || fullPath.size() > MAX_PATH ||
      !platform.module.GetShortPathName(fullPath, shortPath) || shortPath.size() > MAX_PATH) {
    // The full path may already be filled when the short one fails.
    fullPath.clear();
    shortPath.clear();
    return false;
  }
  return true;
}

// Both strings take the brand from the platform. The output gets the text without the title, once
// MessageBox has returned.
void ShowInstallMessage(InstallPlatform& platform, HWND owner, unsigned textId) {
  std::string title, text;
  LoadBrandedString(IDS_PROJNAME, platform.brand.Get(), title);
  LoadBrandedString(textId, platform.brand.Get(), text);
  platform.module.MessageBox(owner, text, title, MB_ICONEXCLAMATION | MB_OK);
  platform.output.Write(text);
}

HRESULT RegisterModuleTypeLib(InstallPlatform& platform, const std::string& modulePath) {
  TypeLibrary lib;
  std::string path;
  HRESULT hr = LoadModuleTypeLib(platform, modulePath, lib, path);
  if (FAILED(hr)) return hr;
  // Registers the path the library really came from, which is the .tlb file when the module itself
  // holds none that loads.
  return platform.typeLibs.RegisterTypeLib(lib, path, FolderOf(path));
}

HRESULT UnregisterModuleTypeLib(InstallPlatform& platform, const std::string& modulePath) {
  TypeLibrary lib;
  std::string path;
  HRESULT hr = LoadModuleTypeLib(platform, modulePath, lib, path);
  if (FAILED(hr)) return hr;
  const TypeLibAttributes& a = lib.attr;
  // Every registered version of the library goes, also one that another copy of the module (of
  // another version) registered; the registrar takes the interfaces of the library it names.
  std::vector<std::pair<uint16_t, uint16_t>> versions;
  RegKeyHandle libKey;
  if (platform.store.OpenKey(HKEY_CLASSES_ROOT, "TypeLib\\" + Braced(a.guid), KEY_READ, libKey) ==
      ERROR_SUCCESS) {
    std::string name;
    for (uint32_t k = 0; platform.store.EnumKey(libKey, k, name) == ERROR_SUCCESS; ++k) {
      unsigned major = 0, minor = 0;
      char rest = 0;
      if (std::sscanf(name.c_str(), "%x.%x%c", &major, &minor, &rest) == 2 && major <= 0xFFFF &&
          minor <= 0xFFFF)
        versions.emplace_back(static_cast<uint16_t>(major), static_cast<uint16_t>(minor));
    }
  }
  if (versions.empty()) versions.emplace_back(a.wMajorVerNum, a.wMinorVerNum);
  for (const auto& version : versions) {
    const HRESULT result = platform.typeLibs.UnRegisterTypeLib(a.guid, version.first,
                                                               version.second, a.lcid, a.syskind);
    if (SUCCEEDED(hr)) hr = result;
  }
  return hr;
}

}  // namespace qab
