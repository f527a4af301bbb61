// The settings store that stands in for the system registry: two hives (machine and user) of keys
// and typed values. RegistryKey (registry/) is its only user besides the reg command.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qab {

// A root key. The three real roots carry the system's values; any other value is no real root.
using RegRoot = int32_t;
constexpr RegRoot HKEY_CLASSES_ROOT = INT32_MIN;       // the machine hive's SOFTWARE\Classes
constexpr RegRoot HKEY_CURRENT_USER = INT32_MIN + 1;   // the user hive
constexpr RegRoot HKEY_LOCAL_MACHINE = INT32_MIN + 2;  // the machine hive

// Value types. Any other number is kept as it is, with its bytes.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

// Access asked for when a key is opened.
constexpr uint32_t KEY_READ = 1;
constexpr uint32_t KEY_WRITE = 2;
constexpr uint32_t KEY_ALL_ACCESS = KEY_READ | KEY_WRITE;

// Results, with the system's error codes.
constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_INVALID_HANDLE = 6;
constexpr long ERROR_INVALID_DATA = 13;
constexpr long ERROR_INVALID_PARAMETER = 87;
constexpr long ERROR_MORE_DATA = 234;
constexpr long ERROR_NO_MORE_ITEMS = 259;
constexpr long ERROR_BADDB = 1009;  // the hive file cannot be parsed
constexpr long ERROR_CANTREAD = 1012;
constexpr long ERROR_CANTWRITE = 1013;
constexpr long ERROR_KEY_DELETED = 1018;

// Key names are at most 255 bytes, value names at most 16383; keys nest at most 512 deep.
constexpr size_t MAX_KEY_NAME_LENGTH = 255;
constexpr size_t MAX_VALUE_NAME_LENGTH = 16383;
constexpr size_t MAX_KEY_DEPTH = 512;

// What an open key names: a real root, the path below it (names joined with backslashes, empty for
// the root itself) and the access it was opened with. The key is looked up again by every call, so
// a handle whose key another process deleted gives ERROR_KEY_DELETED.
struct RegKeyHandle {
  RegRoot root = 0;
  std::string strPath;
  uint32_t dwAccess = 0;
};

// Key and value names keep their spelling and compare without regard to ASCII case. The empty value
// name is the key's default value. REG_SZ data is the text without a terminating zero; REG_DWORD
// data is four bytes, least significant first. Every call returns ERROR_SUCCESS or an error code
// and leaves its outputs empty (0 for numbers) on failure. Every change is made under the hive's
// exclusive lock and is durable when the call returns; a reader never sees a half-written change.
// All calls may be made from any thread.
class Registry {
 public:
  virtual ~Registry() = default;

  // Opens an existing key. KEY_WRITE fails with ERROR_ACCESS_DENIED where the process may not
  // change the hive.
  virtual long OpenKey(RegRoot root, const std::string& path, uint32_t access,
                       RegKeyHandle& out) = 0;
  // Opens the key, creating it and its missing parents first; needs the right to change the hive.
  virtual long CreateKey(RegRoot root, const std::string& path, uint32_t access,
                         RegKeyHandle& out) = 0;
  // Sets a value (needs KEY_WRITE).
  virtual long SetValue(const RegKeyHandle& key, const std::string& name, uint32_t type,
                        const std::string& data) = 0;
  // Reads a value; ERROR_FILE_NOT_FOUND when it does not exist.
  virtual long QueryValue(const RegKeyHandle& key, const std::string& name, uint32_t& type,
                          std::string& data) = 0;
  // Reads, changes and writes one value in a single locked step (needs KEY_WRITE). change gets
  // whether the value exists, its type and data, and returns false to leave the hive untouched
  // (the call then gives ERROR_CANTWRITE).
  virtual long UpdateValue(
      const RegKeyHandle& key, const std::string& name,
      const std::function<bool(bool bExists, uint32_t& type, std::string& data)>& change) = 0;
  // Deletes a value (needs KEY_WRITE); ERROR_FILE_NOT_FOUND when it does not exist.
  virtual long DeleteValue(const RegKeyHandle& key, const std::string& name) = 0;
  // The name of the value or subkey at index, in stored order; ERROR_NO_MORE_ITEMS past the end.
  virtual long EnumValue(const RegKeyHandle& key, uint32_t index, std::string& name) = 0;
  virtual long EnumKey(const RegKeyHandle& key, uint32_t index, std::string& name) = 0;
  // Deletes the subkey path below parent, which must have no subkeys of its own
  // (ERROR_ACCESS_DENIED) and must exist (ERROR_FILE_NOT_FOUND). An empty path is refused with
  // ERROR_INVALID_PARAMETER.
  virtual long DeleteKey(const RegKeyHandle& parent, const std::string& subkey) = 0;
  // The hive text of the key and everything below it, each section named from its hive's root.
  virtual long ExportKey(const RegKeyHandle& key, std::string& text) = 0;
};

// Where the two hive files live, and what a user hive holds when it is first created.
struct RegistryPaths {
  std::string strMachineHive;
  std::string strUserHive;
  // The AppData shell folder; empty seeds nothing.
  std::string strAppData;
};

// The locations from the environment: QADDBOOK_REGISTRY names a folder holding machine.reg and
// user.reg; otherwise /var/lib/qaddbook/machine.reg and $XDG_CONFIG_HOME/qaddbook/user.reg (or
// ~/.config/qaddbook/user.reg). AppData is $XDG_DATA_HOME or ~/.local/share.
RegistryPaths GetDefaultRegistryPaths();

class DebugOutput;

// The store on the two hive files named. A hive file that does not exist is an empty hive, except
// that a missing user hive reads, and is created, holding the seeded AppData value. A hive file
// that cannot be parsed is never written: calls on it give ERROR_BADDB, and the file is named once
// on output (the process's diagnostic output when nullptr; not owned, must outlive the store).
std::unique_ptr<Registry> NewFileRegistry(const RegistryPaths& paths,
                                          DebugOutput* pOutput = nullptr);

// The process's store, made once from GetDefaultRegistryPaths() on first use.
Registry& GetProcessRegistry();

}  // namespace qab
