// Where the cache files live: one file per user of the service, named after the user, in the
// folder "Orvane/Mail/abcache" below the AppData folder, the "AppData" value of the current
// user's shell folders key in the settings store. Callable from any thread.
#pragma once

#include <string>

namespace qab {

class DebugOutput;
class Registry;

// The extension of every cache file.
extern const char* const CACHE_FILE_EXTENSION;

// The AppData folder from store. True with the folder's text when the value exists and is not
// empty; false with folder empty otherwise.
bool ReadAppDataFolder(Registry& store, std::string& folder);

// True when name can stand as a cache file's name: not empty, no "/", and neither "." nor "..".
bool IsUsableCacheName(const std::string& name);

// The path of the cache file for name: the AppData folder, "/Orvane/Mail/abcache/", name, ".qac".
// False, with path empty, when name is null or not usable (above) or there is no AppData folder.
// The name "*" gives the search pattern of all cache files. Without a store, the process's
// settings store.
bool BuildCacheFilePath(const char* name, std::string& path);
bool BuildCacheFilePath(Registry& store, const char* name, std::string& path);

// Creates the cache folder chain level by level where it is missing. True when the cache folder
// (or a file in its place) exists afterwards; false quietly without an AppData folder, and false
// when a level cannot be created (the levels made so far stay; "CreateDirectory() failed." goes to
// output). Without arguments, the process's settings store and diagnostic output.
bool EnsureCacheDirectory();
bool EnsureCacheDirectory(Registry& store, DebugOutput& output);

// Deletes the cache file at path, clearing its read-only mark if that is what stops the delete.
// True when no file is left at path; false when it stays (for instance while it is open).
bool DeleteCacheFile(const std::string& path);

}  // namespace qab
