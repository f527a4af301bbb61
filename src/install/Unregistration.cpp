// DllUnregisterServer and the removal steps: the Active Setup entry, the delete-at-restart request
// (MoveFileEx, or WinInit.ini on the Windows 95 family) and the current user's cache files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cache/CachePath.h"
#include "install/InstallSteps.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "registry/RegistryKey.h"
#include "resources/Identifiers.h"
#include "resources/StringTable.h"

namespace qab {
namespace {

// A CLSID in braces with its terminating zero.
constexpr size_t kClsidBufferSize = 39;

// The debug monitor takes texts of at most this many characters.
constexpr size_t kMonitorTextLimit = 4095;

// A restart rename line, its CR LF and a terminating zero fit this many bytes.
constexpr size_t kRenameLineLimit = 1024;

const char* const kWinInitName = "WinInit.Ini";
const char kRenameSection[] = "[Rename]\r\n";
constexpr size_t kRenameSectionLength = sizeof kRenameSection - 1;

void TraceToDebugMonitor(InstallPlatform& platform, const std::string& text) {
  platform.module.SendToDebugMonitor(platform.module.GetActiveWindow(),
                                     text.substr(0, kMonitorTextLimit));
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The WinInit.ini of folder. File names are compared without case, as the system compares them,
// so a file of that name in any spelling is the one; a new file gets the name as written.
std::string WinInitPath(const std::string& folder) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (EqualNoCase(name, kWinInitName)) return folder + "/" + name;
  }
  return folder + "/" + kWinInitName;
}

// Adds line as the first line of the file's [Rename] section, appending the section at the end
// when there is none.
bool AddRenameLine(const std::string& path, const std::string& line) {
  File file;
  if (!OpenOrCreateFileExclusive(path, file)) return false;
  const int64_t size = file.Size();
  if (size < 0) return false;
  const size_t nOld = static_cast<size_t>(size);
  // Room for the section line, a line break that an unfinished last line lacks, and the line.
  const size_t room = nOld + kRenameSectionLength + 2 + line.size();
  size_t nNew = 0;
  {
    FileMapping view;
    if (!view.Map(file, room, true)) {
      file.SetEndOfFile(size);
      return false;
    }
    unsigned char* data = view.Data();
    const unsigned char* end = data + nOld;
    const unsigned char* found =
        std::search(data, data + nOld, kRenameSection, kRenameSection + kRenameSectionLength);
    if (found != end) {
      const size_t at = static_cast<size_t>(found - data) + kRenameSectionLength;
      std::memmove(data + at + line.size(), data + at, nOld - at);
      std::memcpy(data + at, line.data(), line.size());
      nNew = nOld + line.size();
    } else {
      size_t at = nOld;
      // A last line without its line break would swallow the section line.
      if (at > 0 && data[at - 1] != '\n') {
        std::memcpy(data + at, "\r\n", 2);
        at += 2;
      }
      std::memcpy(data + at, kRenameSection, kRenameSectionLength);
      at += kRenameSectionLength;
      std::memcpy(data + at, line.data(), line.size());
      nNew = at + line.size();
    }
  }
  return file.SetEndOfFile(static_cast<int64_t>(nNew));
}

// Deletes the current user's cache files: every "*.qac" in the cache folder.
void DeleteCacheFiles(InstallPlatform& platform) {
  std::string pattern;
  if (!BuildCacheFilePath(platform.store, "*", pattern) || pattern.size() > MAX_PATH) return;
  // The folder part ends at the last separator: the AppData folder may hold a "*" itself.
  const std::string folder = pattern.substr(0, pattern.find_last_of(PATH_SEPARATORS) + 1);
  std::string shortFolder;
  if (!platform.module.GetShortPathName(folder, shortFolder) || shortFolder.size() > MAX_PATH)
    return;
  std::vector<std::string> names;
  FindFiles(pattern, names);
  for (const std::string& name : names) {
    // A file that cannot be deleted (open elsewhere, read-only) stays.
    if (!name.empty()) DeleteFile(shortFolder + name);
  }
}

}  // namespace

HRESULT DllUnregisterServer(InstallPlatform& platform) {
  // The title reads the brand while its value still exists; the next step deletes it.
  const HWND owner = platform.module.GetActiveWindow();
  std::string title;
  LoadBrandedString(IDS_PROJNAME, platform.brand.Get(), title);

  if (!RegistryKey::RecursiveDeletePseudoKey(platform.store, AUTOCOMPLETE_KEY, nullptr))
    platform.output.Write("RecursiveDeleteKey(AUTOCOMPLETE_KEY) failed.\n");

  if (FAILED(UnregisterClassTable(platform))) {
    ShowInstallMessage(platform, owner, IDS_UNREGISTER_FAILED);
    return SELFREG_E_CLASS;
  }
  std::string modulePath;
  if (platform.module.GetModuleFileName(modulePath)) UnregisterModuleTypeLib(platform, modulePath);

  char clsid[kClsidBufferSize];
  if (FormatClsid(platform, CLSID_QAddBook, clsid, sizeof clsid)) {
    // Also takes away what the category registration added below the class key.
    const std::string path = std::string("CLSID\\") + clsid;
    const long result =
        RegistryKey::RecursiveDeleteKey(platform.store, HKEY_CLASSES_ROOT, path.c_str());
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
      ShowInstallMessage(platform, owner, IDS_CLSID_NOT_REMOVED);
      return S_FALSE;
    }
    if (!RemoveActiveSetupInfo(platform, clsid))
      platform.output.Write("RemoveActiveSetupInfo() failed.\n");
  }

  // The module file is in use while this runs: it goes at the next restart.
  std::string fullPath, shortPath;
  if (!GetModulePaths(platform, fullPath, shortPath)) {
    ShowInstallMessage(platform, owner, IDS_DLL_NOT_DELETED);
    return S_FALSE;
  }
  ReplaceFileOnReboot(platform, shortPath.c_str(), nullptr);

  if (!RemoveUninstallInfo(platform, "Mail AutoComplete"))
    platform.output.Write("RemoveUninstallInfo()\n");
  if (!RemoveOrvaneUninstallInfo(platform, "Mail AutoComplete"))
    platform.output.Write("RemoveOrvaneUninstallInfo()\n");

  DeleteCacheFiles(platform);
  return S_OK;
}

bool RemoveActiveSetupInfo(InstallPlatform& platform, const char* clsidText) {
  if (clsidText == nullptr || std::strlen(clsidText) != kClsidBufferSize - 1) {
    platform.output.Write("RemoveActiveSetupInfo: Invalid clsid.\n");
    return false;
  }
  char path[128];
  std::snprintf(path, sizeof path, ACTIVE_SETUP_KEY_FORMAT, clsidText);
  const long result = RegistryKey::RecursiveDeleteKey(platform.store, HKEY_LOCAL_MACHINE, path);
  if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) return true;
  platform.output.Write(std::string("RecursiveDeleteKey(HKEY_LOCAL_MACHINE, ") + path +
                        ") failed.\n");
  return false;
}

bool ReplaceFileOnReboot(InstallPlatform& platform, const char* existingPath,
                         const char* newPath) {
  if (existingPath == nullptr) return false;
  TraceToDebugMonitor(platform, "ReplaceFileOnReboot");
  if (platform.module.MoveFileEx(existingPath, newPath, MOVEFILE_DELAY_UNTIL_REBOOT)) return true;
  TraceToDebugMonitor(platform, "MoveFileEx failed");

  // Only the Windows 95 family keeps its restart renames in WinInit.ini.
  bool isNT = true;
  if (!IsWindowsNT(platform, isNT) || isNT) return false;
  const std::string target = newPath != nullptr ? newPath : "NUL";
  // A line break inside a path would add a rename line of its own choosing.
  if (std::strpbrk(existingPath, "\r\n") != nullptr ||
      target.find_first_of("\r\n") != std::string::npos)
    return false;
  const std::string line = target + "=" + existingPath + "\r\n";
  if (line.size() + 1 > kRenameLineLimit) return false;
  std::string folder;
  if (!platform.module.GetWindowsDirectory(folder)) return false;
  return AddRenameLine(WinInitPath(folder), line);
}

bool IsWindowsNT(InstallPlatform& platform, bool& isNT) {
  DWORD platformId = 0;
  if (!platform.module.GetVersionEx(platformId)) return false;
  isNT = platformId == VER_PLATFORM_WIN32_NT;
  return true;
}

// The forms on the process's platform.

HRESULT DllUnregisterServer() { return DllUnregisterServer(GetProcessInstallPlatform()); }

bool RemoveActiveSetupInfo(const char* clsidText) {
  return RemoveActiveSetupInfo(GetProcessInstallPlatform(), clsidText);
}

bool ReplaceFileOnReboot(const char* existingPath, const char* newPath) {
  return ReplaceFileOnReboot(GetProcessInstallPlatform(), existingPath, newPath);
}

bool IsWindowsNT(bool& isNT) { return IsWindowsNT(GetProcessInstallPlatform(), isNT); }

}  // namespace qab
