// The settings store on the system registry (advapi32). A key handle names its root and path, as
// on every platform; each call opens the key for just the access it needs and closes it again.
// UpdateValue holds a machine-wide named mutex around its read and write, so that the processes
// of this system change one value in turn.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <vector>

namespace {

// The system's values, taken before the macros that carry them give way to the names of the
// platform header.
const HKEY kSystemClassesRoot = HKEY_CLASSES_ROOT;
// The roots are const, not constexpr, because the system defines them as integers cast to
// pointers, which a constant expression cannot hold.
const HKEY kSystemCurrentUser = HKEY_CURRENT_USER;
const HKEY kSystemLocalMachine = HKEY_LOCAL_MACHINE;
constexpr REGSAM kSystemRead = KEY_READ;
// Reading is part of write access because UpdateValue reads the old value and writes the new one
// through a single opened key.
constexpr REGSAM kSystemWrite = KEY_READ | KEY_WRITE;
constexpr LONG kSystemSuccess = ERROR_SUCCESS;
constexpr LONG kSystemMoreData = ERROR_MORE_DATA;
constexpr DWORD kSystemString = REG_SZ;

}  // namespace

#undef HKEY_CLASSES_ROOT
#undef HKEY_CURRENT_USER
#undef HKEY_LOCAL_MACHINE
#undef REG_NONE
#undef REG_SZ
#undef REG_BINARY
#undef REG_DWORD
#undef KEY_READ
#undef KEY_WRITE
#undef KEY_ALL_ACCESS
#undef ERROR_SUCCESS
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_INVALID_HANDLE
#undef ERROR_INVALID_DATA
#undef ERROR_INVALID_PARAMETER
#undef ERROR_MORE_DATA
#undef ERROR_NO_MORE_ITEMS
#undef ERROR_BADDB
#undef ERROR_CANTREAD
#undef ERROR_CANTWRITE
#undef ERROR_KEY_DELETED
#undef TRUE
#undef FALSE

#include "platform/Registry.h"

namespace qab {
namespace {

// ERROR_CALL_NOT_IMPLEMENTED of the system.
constexpr long kNotImplemented = 120;

// The case labels are the platform header's names, free for use since the system's macros were
// undefined above; the kSystem constants carry the real handles. For an unknown root, key stays
// unset, so callers must test the result before using it.
bool SystemRoot(RegRoot root, HKEY& key) {
  switch (root) {
    case HKEY_CLASSES_ROOT: key = kSystemClassesRoot; return true;
    case HKEY_CURRENT_USER: key = kSystemCurrentUser; return true;
    case HKEY_LOCAL_MACHINE: key = kSystemLocalMachine; return true;
    default: return false;
  }
}

// One bit in common with KEY_WRITE is enough to ask for reading and writing; any other request,
// zero included, opens the key for reading.
REGSAM SystemAccess(uint32_t access) { return (access & KEY_WRITE) != 0 ? kSystemWrite : kSystemRead; }

// An open system key, closed when the holder goes.
class OpenedKey {
 public:
  // A holder is meant for one Open or Create: a second call would overwrite m_key without closing
  // the first key. Copying is disabled because two holders would close the same key twice.
  OpenedKey() = default;
  ~OpenedKey() {
    if (m_key != nullptr) RegCloseKey(m_key);
  }
  OpenedKey(const OpenedKey&) = delete;
  OpenedKey& operator=(const OpenedKey&) = delete;
  long Open(RegRoot root, const std::string& path, REGSAM access) {
    HKEY rootKey;
    if (!SystemRoot(root, rootKey)) return ERROR_INVALID_HANDLE;
    // An empty path stands for the root itself, which the system expects as a null subkey.
    return RegOpenKeyExA(rootKey, path.empty() ? nullptr : path.c_str(), 0, access, &m_key);
  }
  // An existing key is opened with its values intact, and missing parents in the path are created
  // along the way. Non-volatile keys outlast a restart.
  long Create(RegRoot root, const std::string& path, REGSAM access) {
    HKEY rootKey;
    if (!SystemRoot(root, rootKey)) return ERROR_INVALID_HANDLE;
    return RegCreateKeyExA(rootKey, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                           nullptr, &m_key, nullptr);
  }
  HKEY Get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

// A REG_SZ value is stored with its terminating zero and read without it.
std::string StoredData(uint32_t type, const std::string& data) {
  // As a string, "abc" is stored as 4 bytes; ReadValue drops one trailing zero and gives "abc"
  // back. Other types pass through byte for byte, zeros included.
  return type == kSystemString ? data + std::string(1, '\0') : data;
}

// Asks for the size first, then for the data, and starts over if the value has grown between the
// two calls. type and data are assigned only on success, so after a failure they still hold what
// the caller put there.
long ReadValue(HKEY key, const std::string& name, uint32_t& type, std::string& data) {
  for (;;) {
    DWORD systemType = 0;
    DWORD size = 0;
    long result = RegQueryValueExA(key, name.c_str(), nullptr, &systemType, nullptr, &size);
    if (result != kSystemSuccess) return result;
    // The extra byte keeps the buffer non-empty for a value of size 0: with a null data pointer
    // the second call would only report the size again.
    std::vector<BYTE> buffer(size + 1);
    result = RegQueryValueExA(key, name.c_str(), nullptr, &systemType, buffer.data(), &size);
    if (result == kSystemMoreData) continue;  // the value grew in between
    if (result != kSystemSuccess) return result;
    // size now holds what the second call delivered, which is less than the buffer when the value
    // shrank in between.
    data.assign(reinterpret_cast<const char*>(buffer.data()), size);
    if (systemType == kSystemString && !data.empty() && data.back() == '\0') data.pop_back();
    type = systemType;
    return kSystemSuccess;
  }
}

long WriteValue(HKEY key, const std::string& name, uint32_t type, const std::string& data) {
  const std::string stored = StoredData(type, data);
  return RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(stored.data()),
                        static_cast<DWORD>(stored.size()));
}

// Holds the machine-wide mutex of UpdateValue.
class UpdateLock {
 public:
  UpdateLock() : m_mutex(CreateMutexA(nullptr, 0, "Local\\qaddbook.registry.update")) {
    if (m_mutex != nullptr) {
      const DWORD wait = WaitForSingleObject(m_mutex, INFINITE);
      // An abandoned mutex, whose owner ended without releasing it, still passes to this thread,
      // so it counts as held and must be released like any other.
      m_bHeld = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
  }
  ~UpdateLock() {
    if (m_bHeld) ReleaseMutex(m_mutex);
    if (m_mutex != nullptr) CloseHandle(m_mutex);
  }
  bool Held() const { return m_bHeld; }

 private:
  HANDLE m_mutex;
  bool m_bHeld = false;
};

// A RegKeyHandle holds no system resource, only root, path and requested access. There is nothing
// to close, and a key deleted after OpenKey shows up as an error of the next call that opens it.
class SystemRegistry : public Registry {
 public:
  long OpenKey(RegRoot root, const std::string& path, uint32_t access, RegKeyHandle& out) override {
    out = RegKeyHandle{};
    OpenedKey key;
    const long result = key.Open(root, path, SystemAccess(access));
    if (result == ERROR_SUCCESS) out = RegKeyHandle{root, path, access};
    return result;
  }

  long CreateKey(RegRoot root, const std::string& path, uint32_t access,
                 RegKeyHandle& out) override {
    out = RegKeyHandle{};
    OpenedKey key;
    const long result = key.Create(root, path, SystemAccess(access));
    if (result == ERROR_SUCCESS) out = RegKeyHandle{root, path, access};
    return result;
  }

  long SetValue(const RegKeyHandle& handle, const std::string& name, uint32_t type,
                const std::string& data) override {
    // The access recorded in the handle decides first: one opened for reading is refused here even
    // if the system would allow the write.
    if ((handle.dwAccess & KEY_WRITE) == 0) return ERROR_ACCESS_DENIED;
    OpenedKey key;
    long result = key.Open(handle.root, handle.strPath, kSystemWrite);
    if (result == ERROR_SUCCESS) result = WriteValue(key.Get(), name, type, data);
    return result;
  }

  long QueryValue(const RegKeyHandle& handle, const std::string& name, uint32_t& type,
                  std::string& data) override {
    type = 0;
    data.clear();
    OpenedKey key;
    long result = key.Open(handle.root, handle.strPath, kSystemRead);
    if (result == ERROR_SUCCESS) result = ReadValue(key.Get(), name, type, data);
    if (result != ERROR_SUCCESS) {
      type = 0;
      data.clear();
    }
    return result;
  }

  // The lock is declared before the key, so on every return the key is closed first and the mutex
  // released last. change runs with the mutex held, and other callers wait without limit, so it
  // should be brief.
  long UpdateValue(const RegKeyHandle& handle, const std::string& name,
                   const std::function<bool(bool, uint32_t&, std::string&)>& change) override {
    if ((handle.dwAccess & KEY_WRITE) == 0) return ERROR_ACCESS_DENIED;
    UpdateLock lock;
    if (!lock.Held()) return ERROR_CANTWRITE;
    OpenedKey key;
    long result = key.Open(handle.root, handle.strPath, kSystemWrite);
    if (result != ERROR_SUCCESS) return result;
    uint32_t type = 0;
    std::string data;
    result = ReadValue(key.Get(), name, type, data);
    // A missing value is no failure here: change gets false, type 0 and empty data, and may fill
    // them in to create the value.
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) return result;
    const bool bExists = result == ERROR_SUCCESS;
    // When change declines, nothing is written and the caller gets ERROR_CANTWRITE, the same code
    // as for a lock that could not be taken.
    if (!change(bExists, type, data)) return ERROR_CANTWRITE;
    return WriteValue(key.Get(), name, type, data);
  }

  long DeleteValue(const RegKeyHandle& handle, const std::string& name) override {
    if ((handle.dwAccess & KEY_WRITE) == 0) return ERROR_ACCESS_DENIED;
    OpenedKey key;
    long result = key.Open(handle.root, handle.strPath, kSystemWrite);
    if (result == ERROR_SUCCESS) result = RegDeleteValueA(key.Get(), name.c_str());
    return result;
  }

  // Callers count index up from 0 until the result is no longer ERROR_SUCCESS. An empty name does
  // not mark the end, since a key's default value has one. Deleting values during the walk shifts
  // the indexes.
  long EnumValue(const RegKeyHandle& handle, uint32_t index, std::string& name) override {
    name.clear();
    OpenedKey key;
    long result = key.Open(handle.root, handle.strPath, kSystemRead);
    if (result != ERROR_SUCCESS) return result;
    std::vector<char> buffer(MAX_VALUE_NAME_LENGTH + 1);
    // size goes in as the capacity with room for the terminating zero and comes back as the length
    // without it.
    DWORD size = static_cast<DWORD>(buffer.size());
    result = RegEnumValueA(key.Get(), index, buffer.data(), &size, nullptr, nullptr, nullptr,
                           nullptr);
    if (result == ERROR_SUCCESS) name.assign(buffer.data(), size);
    return result;
  }

  long EnumKey(const RegKeyHandle& handle, uint32_t index, std::string& name) override {
    name.clear();
    OpenedKey key;
    long result = key.Open(handle.root, handle.strPath, kSystemRead);
    if (result != ERROR_SUCCESS) return result;
    char buffer[MAX_KEY_NAME_LENGTH + 1];
    DWORD size = sizeof(buffer);
    result = RegEnumKeyExA(key.Get(), index, buffer, &size, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_SUCCESS) name.assign(buffer, size);
    return result;
  }

  long DeleteKey(const RegKeyHandle& parent, const std::string& subkey) override {
    // An empty name would not denote a child of parent, so it is refused before a key is opened.
    if (subkey.empty()) return ERROR_INVALID_PARAMETER;
    if ((parent.dwAccess & KEY_WRITE) == 0) return ERROR_ACCESS_DENIED;
    OpenedKey key;
    long result = key.Open(parent.root, parent.strPath, kSystemWrite);
    // The system deletes only a key without subkeys, so a tree has to be removed from its leaves
    // upwards.
    if (result == ERROR_SUCCESS) result = RegDeleteKeyA(key.Get(), subkey.c_str());
    return result;
  }

  // The hive text is the file store's form; the system registry is exported by its own tools.
  long ExportKey(const RegKeyHandle&, std::string& text) override {
    text.clear();
    return kNotImplemented;
  }
};

}  // namespace

// The store is built on the first call and has no fields, so callers share no state through it
// beyond the system registry itself.
Registry& GetProcessRegistry() {
  static SystemRegistry store;
  return store;
}

}  // namespace qab
