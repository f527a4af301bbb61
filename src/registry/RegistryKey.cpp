// RegistryKey on the platform settings store.
#include "registry/RegistryKey.h"

#include <vector>

namespace qab {

// Gives settings access through key objects that hold at most one open handle. The open methods
// share one routine, which turns pseudo roots into real roots and paths; the value methods then
// work on that handle and fail, or give the default, without one. Reads look at a value's raw
// bytes, whatever its type, with a terminator added for strings. Recursive deletion is static and
// works depth first by full paths from a real root.
const char* const REGISTRY_BRAND = "Orvane";

namespace {

// The bytes a value holds as the system stores them: REG_SZ with its terminating zero.
std::string StoredBytes(uint32_t type, const std::string& data) {
  // The added zero counts in the size checks of the readers: a REG_SZ "1" is two bytes and reads
  // as the number 49, while a four-character text is five bytes and gives the default.
  if (type == REG_SZ) return data + '\0';
  return data;
}

// Empties the key before deleting it. A missing key returns its error from the first open, before
// anything is deleted.
long DeleteTree(Registry& store, RegRoot root, const std::string& path) {
  RegKeyHandle key;
  long result = store.OpenKey(root, path, KEY_ALL_ACCESS, key);
  if (result != ERROR_SUCCESS) return result;
  while (true) {
    std::string child;
    // Index 0 is asked for each time because the previous first child has just been deleted and
    // the rest have moved up. An overlong name also ends the loop, leaving the result to
    // DeleteKey.
    if (store.EnumKey(key, 0, child) != ERROR_SUCCESS || child.size() > MAX_KEY_NAME_LENGTH) break;
    result = DeleteTree(store, root, path + "\\" + child);
    if (result != ERROR_SUCCESS) return result;
  }
  // The path runs from the root at every depth of the recursion, so the deletion needs a handle to
  // the root itself, not to the parent key.
  RegKeyHandle rootKey;
  if ((result = store.OpenKey(root, "", KEY_ALL_ACCESS, rootKey)) != ERROR_SUCCESS) return result;
  return store.DeleteKey(rootKey, path);
}

}  // namespace

bool ResolveRootKey(RegRoot root, const char* subkey, RegRoot& realRoot, std::string& path) {
  const std::string tail = subkey != nullptr ? subkey : "";
  const std::string brand = REGISTRY_BRAND;
  switch (root) {
    case SHELL_FOLDERS_KEY:
      realRoot = HKEY_CURRENT_USER;
      path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
      break;
    case AUTOCOMPLETE_KEY:
      realRoot = HKEY_LOCAL_MACHINE;
      path = "SOFTWARE\\" + brand + "\\AutoComplete";
      break;
    case QUSERS_KEY:
      realRoot = HKEY_CURRENT_USER;
      path = "SOFTWARE\\" + brand + "\\Profiles";
      break;
    default:
      realRoot = root;
      path = tail;
      return false;
  }
  if (!tail.empty()) path += "\\" + tail;
  return true;
}

RegistryKey::RegistryKey() : m_store(GetProcessRegistry()) {}

RegistryKey::RegistryKey(Registry& store) : m_store(store) {}

RegistryKey::~RegistryKey() { Close(); }

// The result of ResolveRootKey is ignored, as real and pseudo roots are both welcome here. The
// enumeration index is not reset, so a reopened object must start again with EnumFirstValue.
bool RegistryKey::OpenWith(RegRoot root, const char* subkey, uint32_t access, bool bCreate) {
  Close();
  RegRoot realRoot = 0;
  std::string path;
  ResolveRootKey(root, subkey, realRoot, path);
  auto handle = std::make_unique<RegKeyHandle>();
  // Creation is tried after a failed open and only when asked for. The handle stays local until
  // one of them succeeds, which keeps m_hKey null on failure.
  if (m_store.OpenKey(realRoot, path, access, *handle) != ERROR_SUCCESS &&
      (!bCreate || m_store.CreateKey(realRoot, path, access, *handle) != ERROR_SUCCESS))
    return false;
  m_hKey = std::move(handle);
  return true;
}

bool RegistryKey::Open(RegRoot root, const char* subkey) {
  return OpenWith(root, subkey, KEY_READ, false);
}

bool RegistryKey::OpenReadWrite(RegRoot root, const char* subkey) {
  return OpenWith(root, subkey, KEY_READ | KEY_WRITE, false);
}

bool RegistryKey::OpenCreate(RegRoot root, const char* subkey) {
  return OpenWith(root, subkey, KEY_ALL_ACCESS, true);
}

void RegistryKey::Close() { m_hKey.reset(); }

bool RegistryKey::SetStringValue(const char* name, const std::string& text) {
  if (!m_hKey || (name != nullptr && name[0] == '\0')) return false;
  return m_store.SetValue(*m_hKey, name != nullptr ? name : "", REG_SZ, text.c_str()) ==
         ERROR_SUCCESS;
}

bool RegistryKey::QueryStringValue(const char* name, std::string& out) {
  out.clear();
  if (!m_hKey) return false;
  uint32_t type = REG_NONE;
  std::string data;
  if (m_store.QueryValue(*m_hKey, name != nullptr ? name : "", type, data) != ERROR_SUCCESS)
    return false;
  const std::string bytes = StoredBytes(type, data);
  // A REG_SZ of 2047 characters just fits with its zero; one of 2048 fails.
  if (bytes.size() > REGISTRY_BUFFER_SIZE) return false;
  out = bytes.substr(0, bytes.find('\0'));
  return true;
}

bool RegistryKey::SetDWORDValue(const char* name, uint32_t value) {
  if (!m_hKey || name == nullptr || name[0] == '\0') return false;
  std::string data(4, '\0');
  // Least significant byte first on any host: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return m_store.SetValue(*m_hKey, name, REG_DWORD, data) == ERROR_SUCCESS;
}

uint32_t RegistryKey::QueryDWORDValue(const char* name, uint32_t dwDefault) {
  if (!m_hKey) return dwDefault;
  uint32_t type = REG_NONE;
  std::string data;
  if (m_store.QueryValue(*m_hKey, name != nullptr ? name : "", type, data) != ERROR_SUCCESS)
    return dwDefault;
  const std::string bytes = StoredBytes(type, data);
  if (bytes.size() > 4) return dwDefault;
  uint32_t value = 0;
  // Goes from the last byte to the first, so the bytes 01 02 give 0x0201, or 513. A value with no
  // bytes gives 0, not the default.
  for (size_t i = bytes.size(); i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

bool RegistryKey::DeleteValue(const char* name) {
  if (!m_hKey || name == nullptr || name[0] == '\0') return false;
  return m_store.DeleteValue(*m_hKey, name) == ERROR_SUCCESS;
}

bool RegistryKey::EnumFirstValue(std::string& name) {
  m_dwIndex = 0;
  return EnumNextValue(name);
}

bool RegistryKey::EnumNextValue(std::string& name) {
  name.clear();
  if (!m_hKey) return false;
  std::string found;
  long result = m_store.EnumValue(*m_hKey, m_dwIndex++, found);
  // The name comes without its terminating zero, hence >= here where the text check uses >.
  if (result != ERROR_SUCCESS || found.size() >= REGISTRY_BUFFER_SIZE) return false;
  name = found;
  return true;
}

long RegistryKey::RecursiveDeleteKey(RegRoot parent, const char* subkey) {
  return RecursiveDeleteKey(GetProcessRegistry(), parent, subkey);
}

long RegistryKey::RecursiveDeleteKey(Registry& store, RegRoot parent, const char* subkey) {
  if (subkey == nullptr || subkey[0] == '\0') return ERROR_INVALID_DATA;
  // Pseudo roots are refused here too; they have to be resolved first, as RecursiveDeletePseudoKey
  // does.
  if (parent != HKEY_LOCAL_MACHINE && parent != HKEY_CURRENT_USER && parent != HKEY_CLASSES_ROOT)
    return ERROR_INVALID_HANDLE;
  return DeleteTree(store, parent, subkey);
}

bool RegistryKey::RecursiveDeletePseudoKey(RegRoot pseudoRoot, const char* subkey) {
  return RecursiveDeletePseudoKey(GetProcessRegistry(), pseudoRoot, subkey);
}

bool RegistryKey::RecursiveDeletePseudoKey(Registry& store, RegRoot pseudoRoot,
                                           const char* subkey) {
  RegRoot realRoot = 0;
  std::string path;
  // With a NULL or empty subkey the path is the pseudo root's own key, which is then deleted
  // whole.
  if (!ResolveRootKey(pseudoRoot, subkey, realRoot, path)) return false;
  long result = RecursiveDeleteKey(store, realRoot, path.c_str());
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

}  // namespace qab
