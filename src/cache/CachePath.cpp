// The cache file's path, its folder chain and its deletion.
#include "cache/CachePath.h"

#include "addressbook/QAddressBook.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "registry/RegistryKey.h"

namespace qab {
namespace {

// The folder levels below AppData, outermost first; the first is the brand.
const char* const kCacheFolderLevels[] = {REGISTRY_BRAND, "Mail", "abcache"};

std::string CacheFolderIn(const std::string& appData) {
  std::string folder = appData;
  for (const char* level : kCacheFolderLevels) folder.append("/").append(level);
  return folder;
}

}  // namespace

const char* const CACHE_FILE_EXTENSION = ".qac";

bool ReadAppDataFolder(Registry& store, std::string& folder) {
  folder.clear();
  RegistryKey key(store);
  if (!key.Open(SHELL_FOLDERS_KEY, nullptr) || !key.QueryStringValue("AppData", folder)) {
    folder.clear();
    return false;
  }
  return !folder.empty();
}

bool IsUsableCacheName(const std::string& name) {
  // The name becomes one file name inside the cache folder: a slash would reach into or out of
  // another folder, and "." and ".." name folders themselves.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool BuildCacheFilePath(Registry& store, const char* name, std::string& path) {
  path.clear();
  if (name == nullptr || !IsUsableCacheName(name)) return false;
  std::string appData;
  if (!ReadAppDataFolder(store, appData)) return false;
  path = CacheFolderIn(appData) + "/" + name + CACHE_FILE_EXTENSION;
  return true;
}

bool BuildCacheFilePath(const char* name, std::string& path) {
  return BuildCacheFilePath(GetProcessRegistry(), name, path);
}

bool EnsureCacheDirectory(Registry& store, DebugOutput& output) {
  std::string appData;
  if (!ReadAppDataFolder(store, appData)) return false;
  if (PathExists(CacheFolderIn(appData))) return true;
  std::string folder = appData;
  for (const char* level : kCacheFolderLevels) {
    folder.append("/").append(level);
    if (PathExists(folder)) continue;
    // Another process may make the same level at the same moment.
    if (!CreateDirectory(folder) && !PathExists(folder)) {
      output.Write("CreateDirectory() failed.");
      return false;
    }
  }
  return true;
}

bool EnsureCacheDirectory() {
  return EnsureCacheDirectory(GetProcessRegistry(), GetProcessDebugOutput());
}

bool DeleteCacheFile(const std::string& path) {
  if (DeleteFile(path)) return true;
  if (!PathExists(path)) return true;
  if (!SetFileReadOnly(path, false)) return false;
  return DeleteFile(path);
}

bool QAddressBook::GetCacheFilePath(std::string& path) {
  // The address book's own settings store when it was given one, as for the per-user flags.
  return BuildCacheFilePath(RegistryStore(), m_strUserName.c_str(), path);
}

bool QAddressBook::DeleteCache() {
  std::string path;
  if (!GetCacheFilePath(path)) return false;
  // The user's use of recipients is cache data of the user as well. The history in memory is the
  // caller's to drop (the loader may be using it).
  std::string usePath;
  const bool useGone = !GetUseFilePath(usePath) || DeleteCacheFile(usePath);
  return DeleteCacheFile(path) && useGone;
}

}  // namespace qab
