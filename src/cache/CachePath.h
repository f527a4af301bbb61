// Where the cache files live: one file per user of the service, named after the user, in the
// folder "Orvane/Mail/abcache" below the current user's AppData folder. Callable from any thread.
#pragma once

#include <string>

namespace qab {

// The extension of every cache file.
extern const char* const CACHE_FILE_EXTENSION;

// The AppData folder of the current user from the settings store. True with the folder's text when
// the value exists and is not empty; false with folder empty otherwise.
bool ReadAppDataFolder(std::string& folder);

// The cache folder below appData, without a closing separator.
std::string CacheFolderIn(const std::string& appData);

// The path of the cache file for name: the cache folder, "/", name, ".qac". False, with path
// empty, when name is null or empty or there is no AppData folder. The name "*" gives the search
// pattern of all cache files.
bool BuildCacheFilePath(const char* name, std::string& path);
// The same below the AppData folder appData (false, with path empty, when either is empty).
bool BuildCacheFilePathIn(const std::string& appData, const char* name, std::string& path);

// Creates the cache folder chain level by level where it is missing. True when the cache folder
// (or a file in its place) exists afterwards; false without an AppData folder, and when a level
// cannot be created (the levels made so far stay; "CreateDirectory() failed." goes to the
// diagnostic output).
bool EnsureCacheDirectory();
bool EnsureCacheDirectoryIn(const std::string& appData);

// Deletes the cache file at path, clearing its read-only mark if that is what stops the delete.
// True when no file is left at path; false when it stays (for instance while it is open).
bool DeleteCacheFile(const std::string& path);

}  // namespace qab
