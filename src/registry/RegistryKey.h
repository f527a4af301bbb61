// RegistryKey, the wrapper every settings-store access of the module goes through, the module's
// pseudo roots and the recursive key deletion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Registry.h"

namespace qab {

// The brand in the module's own key paths.
extern const char* const REGISTRY_BRAND;

// Pseudo roots: the module's own keys, values no real root can have.
constexpr RegRoot SHELL_FOLDERS_KEY = -2;  // HKCU\SOFTWARE\Microsoft\...\Explorer\Shell Folders
constexpr RegRoot AUTOCOMPLETE_KEY = -3;   // HKLM\SOFTWARE\Orvane\AutoComplete
constexpr RegRoot QUSERS_KEY = -4;         // HKCU\SOFTWARE\Orvane\Profiles

// Value names and texts read through a 2048-byte buffer, its terminating zero included.
constexpr size_t REGISTRY_BUFFER_SIZE = 2048;

// The real root and path of root plus subkey: a pseudo root gives its own path with the subkey
// appended after a backslash when it is not empty; any other root is kept, with the subkey (empty
// when NULL) as the whole path. True when root was a pseudo root.
bool ResolveRootKey(RegRoot root, const char* subkey, RegRoot& realRoot, std::string& path);

// One open key of the settings store, for the length of one operation. Closed on construction and
// by the destructor. Every value operation fails when no key is held. Not shared between threads;
// any thread may use its own.
class RegistryKey {
 public:
  // On the process's store, or on store, which must outlive the key.
  RegistryKey();
  explicit RegistryKey(Registry& store);
  virtual ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Each closes any held key first, then opens the resolved key for reading, for reading and
  // writing, or with full access, creating it (and its parents) when it cannot be opened. False,
  // with no key held, on failure.
  bool Open(RegRoot root, const char* subkey);
  bool OpenReadWrite(RegRoot root, const char* subkey);
  bool OpenCreate(RegRoot root, const char* subkey);
  void Close();
  bool IsOpen() const { return m_hKey != nullptr; }

  // Writes a REG_SZ value (the text up to its first zero byte). A NULL name writes the key's
  // default value; an empty name fails.
  bool SetStringValue(const char* name, const std::string& text);
  // out is "" first; then the value's bytes (whatever its type) up to the first zero byte. Fails
  // when the value with its terminating zero does not fit 2048 bytes. A NULL name reads the
  // default value.
  bool QueryStringValue(const char* name, std::string& out);
  // Writes a REG_DWORD value; a NULL or empty name fails.
  bool SetDWORDValue(const char* name, uint32_t value);
  // The value's first four bytes as a number, least significant first (zeros fill a shorter
  // value; the type is not checked); dwDefault when no key is held, the value is missing or it
  // is longer than four bytes.
  uint32_t QueryDWORDValue(const char* name, uint32_t dwDefault);
  // A NULL or empty name fails.
  bool DeleteValue(const char* name);
  // name is "" first. EnumFirstValue restarts at index 0. Each reads the value name at the index
  // and moves the index on, also when the read fails (a name of 2048 bytes or more); false at the
  // end or on failure.
  bool EnumFirstValue(std::string& name);
  bool EnumNextValue(std::string& name);

  // Deletes subkey below the real root parent with all its subkeys. Returns ERROR_SUCCESS or the
  // system error code: ERROR_INVALID_DATA for an empty subkey (nothing is touched, so the parent
  // itself is never deleted), ERROR_FILE_NOT_FOUND when it does not exist, ERROR_INVALID_HANDLE
  // for a parent that is no real root. A failure part way leaves what is not yet deleted.
  static long RecursiveDeleteKey(RegRoot parent, const char* subkey);
  static long RecursiveDeleteKey(Registry& store, RegRoot parent, const char* subkey);
  // The pseudo-root form: resolves pseudoRoot and subkey and deletes that key with all its
  // subkeys. True when it is gone, also when it did not exist; false for a real root.
  static bool RecursiveDeletePseudoKey(RegRoot pseudoRoot, const char* subkey);
  static bool RecursiveDeletePseudoKey(Registry& store, RegRoot pseudoRoot, const char* subkey);

 private:
  bool OpenWith(RegRoot root, const char* subkey, uint32_t access, bool bCreate);

  Registry& m_store;
  std::unique_ptr<RegKeyHandle> m_hKey;  // nullptr when closed
  uint32_t m_dwIndex = 0;
};

}  // namespace qab
