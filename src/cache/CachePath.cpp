// The cache file's path, its folder chain and its deletion.
#include "cache/CachePath.h"

#include <cstdio>
#include <cstdlib>

#include "addressbook/QAddressBook.h"
#include "platform/Files.h"

namespace qab {
namespace {

// The folder levels below AppData, outermost first.
const char* const kCacheFolderLevels[] = {"Orvane", "Mail", "abcache"};

void WriteDiagnosticLine(const char* text) { std::fprintf(stderr, "%s\n", text); }

}  // namespace

const char* const CACHE_FILE_EXTENSION = ".qac";

bool ReadAppDataFolder(std::string& folder) {
  const char* value = std::getenv("QADDBOOK_APPDATA");
  folder = value != nullptr ? value : "";
  return !folder.empty();
}

std::string CacheFolderIn(const std::string& appData) {
  std::string folder = appData;
  for (const char* level : kCacheFolderLevels) folder.append("/").append(level);
  return folder;
}

bool BuildCacheFilePathIn(const std::string& appData, const char* name, std::string& path) {
  path.clear();
  if (name == nullptr || *name == '\0' || appData.empty()) return false;
  path = CacheFolderIn(appData) + "/" + name + CACHE_FILE_EXTENSION;
  return true;
}

bool BuildCacheFilePath(const char* name, std::string& path) {
  path.clear();
  if (name == nullptr || *name == '\0') return false;
  std::string appData;
  if (!ReadAppDataFolder(appData)) return false;
  return BuildCacheFilePathIn(appData, name, path);
}

bool EnsureCacheDirectoryIn(const std::string& appData) {
  if (appData.empty()) return false;
  if (PathExists(CacheFolderIn(appData))) return true;
  std::string folder = appData;
  for (const char* level : kCacheFolderLevels) {
    folder.append("/").append(level);
    if (PathExists(folder)) continue;
    if (!CreateDirectory(folder)) {
      WriteDiagnosticLine("CreateDirectory() failed.");
      return false;
    }
  }
  return true;
}

bool EnsureCacheDirectory() {
  std::string appData;
  if (!ReadAppDataFolder(appData)) return false;
  return EnsureCacheDirectoryIn(appData);
}

bool DeleteCacheFile(const std::string& path) {
  if (DeleteFile(path)) return true;
  if (!PathExists(path)) return true;
  if (!SetFileReadOnly(path, false)) return false;
  return DeleteFile(path);
}

bool QAddressBook::GetCacheFilePath(std::string& path) {
  return BuildCacheFilePath(m_strUserName.c_str(), path);
}

bool QAddressBook::DeleteCache() {
  std::string path;
  if (!GetCacheFilePath(path)) return false;
  return DeleteCacheFile(path);
}

}  // namespace qab
