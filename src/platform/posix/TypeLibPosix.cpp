// Type library registration on the settings store, writing the keys the system's RegisterTypeLib
// writes; the module's library is the compiled-in description of resources/.
#include <cstdio>
#include <vector>

#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/TypeLib.h"
#include "resources/TypeLibInfo.h"

namespace qab {

const char* const AUTOMATION_MARSHALLER_CLSID = "{00020424-0000-0000-C000-000000000046}";
const char* const DISPATCH_MARSHALLER_CLSID = "{00020420-0000-0000-C000-000000000046}";

namespace {

std::string Braced(const GUID& guid) { return "{" + FormatGuid(guid) + "}"; }

std::string VersionText(uint16_t wMajor, uint16_t wMinor) {
  char text[16];
  // Both numbers are hexadecimal, so version 1.10 becomes "1.a". The longest text, "ffff.ffff",
  // takes 10 bytes with its terminator.
  std::snprintf(text, sizeof text, "%x.%x", wMajor, wMinor);
  return text;
}

std::string LcidText(uint32_t lcid) {
  char text[16];
  // Hexadecimal without a prefix or leading zeros: 1033 becomes "409".
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(lcid));
  return text;
}

const char* SyskindName(int syskind) {
  switch (syskind) {
    case 0:
      return "win16";
    case 2:
      return "mac";
    case 3:
      return "win64";
    // Takes 1 and every value not listed. Registering and unregistering share this mapping, so the
    // same syskind leads to the same key.
    default:
      return "win32";
  }
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

class StoreTypeLibRegistrar : public TypeLibRegistrar {
 public:
  StoreTypeLibRegistrar(Registry& store, std::string modulePath)
      : m_store(store), m_strModulePath(std::move(modulePath)) {}

  HRESULT LoadTypeLib(const std::string& path, TypeLibrary& lib) override {
    // The path must equal the module's path byte for byte and exist. The file itself is not parsed
    // here; the description comes from GetModuleTypeLibrary.
    if (m_strModulePath.empty() || path != m_strModulePath || !PathExists(path))
      return TYPE_E_CANTLOADLIBRARY;
    lib = GetModuleTypeLibrary();
    return S_OK;
  }

  HRESULT RegisterTypeLib(const TypeLibrary& lib, const std::string& path,
                          const std::string& helpDir) override {
    const std::string version = VersionText(lib.attr.wMajorVerNum, lib.attr.wMinorVerNum);
    const std::string libid = Braced(lib.attr.guid);
    const std::string versionKey = "TypeLib\\" + libid + "\\" + version;
    // From here each write runs only if the one before succeeded. The first error is returned, and
    // keys already written stay. For version 1.0, lcid 0 and syskind 1, the library path goes
    // under "1.0\0\win32".
    long result = SetDefault(versionKey, lib.strHelpString);
    if (result == ERROR_SUCCESS)
      result = SetDefault(versionKey + "\\" + LcidText(lib.attr.lcid) + "\\" +
                              SyskindName(lib.attr.syskind),
                          path);
    if (result == ERROR_SUCCESS)
      result = SetDefault(versionKey + "\\FLAGS", std::to_string(lib.attr.wLibFlags));
    if (result == ERROR_SUCCESS) result = SetDefault(versionKey + "\\HELPDIR", helpDir);
    for (const TypeLibInterface& item : lib.interfaces) {
      if (result != ERROR_SUCCESS) break;
      const std::string key = "Interface\\" + Braced(item.iid);
      const char* marshaller =
          item.bDual ? AUTOMATION_MARSHALLER_CLSID : DISPATCH_MARSHALLER_CLSID;
      result = SetDefault(key, item.strName);
      if (result == ERROR_SUCCESS)
        result = SetDefault(key + "\\ProxyStubClsid32", marshaller);
      if (result == ERROR_SUCCESS)
        result = SetDefault(key + "\\ProxyStubClsid", marshaller);
      // UnRegisterTypeLib reads this default value back to decide whether the interface still
      // belongs to the library.
      if (result == ERROR_SUCCESS) result = SetDefault(key + "\\TypeLib", libid);
      if (result == ERROR_SUCCESS) result = SetNamed(key + "\\TypeLib", "Version", version);
    }
    return HRESULT_FROM_WIN32(result);
  }

  HRESULT UnRegisterTypeLib(const GUID& guid, uint16_t wMajor, uint16_t wMinor, uint32_t lcid,
                            int syskind) override {
    const std::string version = VersionText(wMajor, wMinor);
    const std::string libid = Braced(guid);
    const std::string libKey = "TypeLib\\" + libid;
    const std::string versionKey = libKey + "\\" + version;
    RegKeyHandle key;
    if (m_store.OpenKey(HKEY_CLASSES_ROOT, versionKey, KEY_READ, key) != ERROR_SUCCESS)
      return TYPE_E_REGISTRYACCESS;
    // The interfaces are those of the library at its registered path. Another copy of the
    // module registered it when that path is not this module's, and its library cannot be loaded
    // here (it is built into that copy): its interfaces are then the ones whose keys name this
    // library and version, as its registration wrote them.
    std::string path;
    TypeLibrary lib;
    if (ReadDefault(versionKey + "\\" + LcidText(lcid) + "\\" + SyskindName(syskind), path) &&
        LoadTypeLib(path, lib) == S_OK && lib.attr.guid == guid) {
      for (const TypeLibInterface& item : lib.interfaces) {
        const std::string interfaceKey = "Interface\\" + Braced(item.iid);
        std::string owner;
        if (ReadDefault(interfaceKey + "\\TypeLib", owner) && EqualNoCase(owner, libid))
          DeleteTree(interfaceKey);
      }
    } else {
      for (const std::string& interfaceKey : InterfacesOf(libid, version)) DeleteTree(interfaceKey);
    }
    long result = DeleteTree(versionKey);
    if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
    RegKeyHandle libHandle;
    std::string child;
    if (m_store.OpenKey(HKEY_CLASSES_ROOT, libKey, KEY_READ, libHandle) == ERROR_SUCCESS &&
        m_store.EnumKey(libHandle, 0, child) == ERROR_NO_MORE_ITEMS)
      result = DeleteTree(libKey);
    return HRESULT_FROM_WIN32(result);
  }

 private:
  long SetNamed(const std::string& path, const std::string& name, const std::string& text) {
    RegKeyHandle key;
    // CreateKey adds the missing keys along the path and accepts existing ones, so registering
    // again overwrites the values in place.
    long result = m_store.CreateKey(HKEY_CLASSES_ROOT, path, KEY_ALL_ACCESS, key);
    if (result != ERROR_SUCCESS) return result;
    return m_store.SetValue(key, name, REG_SZ, text);
  }

  long SetDefault(const std::string& path, const std::string& text) {
    // The empty name stands for the key's default value.
    return SetNamed(path, "", text);
  }

  // The keys below Interface whose TypeLib subkey names libid with that version.
  std::vector<std::string> InterfacesOf(const std::string& libid, const std::string& version) {
    std::vector<std::string> found;
    RegKeyHandle interfaces;
    if (m_store.OpenKey(HKEY_CLASSES_ROOT, "Interface", KEY_READ, interfaces) != ERROR_SUCCESS)
      return found;
    std::string child;
    for (uint32_t k = 0; m_store.EnumKey(interfaces, k, child) == ERROR_SUCCESS; ++k) {
      const std::string key = "Interface\\" + child;
      std::string owner, ownerVersion;
      RegKeyHandle typeLib;
      uint32_t type = REG_NONE;
      if (ReadDefault(key + "\\TypeLib", owner) && EqualNoCase(owner, libid) &&
          m_store.OpenKey(HKEY_CLASSES_ROOT, key + "\\TypeLib", KEY_READ, typeLib) ==
              ERROR_SUCCESS &&
          m_store.QueryValue(typeLib, "Version", type, ownerVersion) == ERROR_SUCCESS &&
          EqualNoCase(ownerVersion, version)) {
        found.push_back(key);
      }
    }
    return found;
  }

  bool ReadDefault(const std::string& path, std::string& text) {
    text.clear();
    RegKeyHandle key;
    uint32_t type = REG_NONE;
    return m_store.OpenKey(HKEY_CLASSES_ROOT, path, KEY_READ, key) == ERROR_SUCCESS &&
           m_store.QueryValue(key, "", type, text) == ERROR_SUCCESS;
  }

  // Deletes path below HKEY_CLASSES_ROOT with everything below it.
  long DeleteTree(const std::string& path) {
    RegKeyHandle key;
    long result = m_store.OpenKey(HKEY_CLASSES_ROOT, path, KEY_ALL_ACCESS, key);
    if (result != ERROR_SUCCESS) return result;
    std::string child;
    // DeleteKey refuses a key that has subkeys, so children go first. The index stays 0 because
    // each deletion moves the next child to the front; counting upwards would skip some. A failed
    // deletion must leave the loop, or the same child would come up forever.
    while (m_store.EnumKey(key, 0, child) == ERROR_SUCCESS) {
      if ((result = DeleteTree(path + "\\" + child)) != ERROR_SUCCESS) return result;
    }
    RegKeyHandle root;
    // DeleteKey takes a parent handle and a path below it, so the empty path opens the root and
    // the full path can be passed unchanged.
    if ((result = m_store.OpenKey(HKEY_CLASSES_ROOT, "", KEY_ALL_ACCESS, root)) != ERROR_SUCCESS)
      return result;
    return m_store.DeleteKey(root, path);
  }

  Registry& m_store;
  const std::string m_strModulePath;
};

}  // namespace

std::unique_ptr<TypeLibRegistrar> NewTypeLibRegistrar(Registry& store,
                                                      const std::string& modulePath) {
  return std::make_unique<StoreTypeLibRegistrar>(store, modulePath);
}

}  // namespace qab
