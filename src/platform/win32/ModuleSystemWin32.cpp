// The system calls of the module (kernel32, user32), kept apart from the platform header, whose
// names the system's macros would replace.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstring>

#include "platform/win32/ModuleSystemWin32.h"

namespace qab {
namespace win32 {
namespace {

// The module holding this function (the DLL, not the program that loaded it).
HMODULE ThisModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&ThisModule), &module))
    return nullptr;
  return module;
}

// A path the system fills into a buffer of the given size; empty on failure or when it does not
// fit.
template <class Call>
std::string PathFromSystem(Call call) {
  std::string buffer(MAX_PATH + 1, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.assign(static_cast<size_t>(n) * 2 + 1, '\0');
  }
  return "";
}

}  // namespace

std::string SystemModuleFileName() {
  HMODULE module = ThisModule();
  // GetModuleFileName gives the size of the buffer (not the length) when the path is cut.
  return PathFromSystem([module](char* p, DWORD size) -> DWORD {
    const DWORD n = GetModuleFileNameA(module, p, size);
    return n >= size ? size : n;
  });
}

std::string SystemShortPath(const std::string& path) {
  return PathFromSystem(
      [&path](char* p, DWORD size) { return GetShortPathNameA(path.c_str(), p, size); });
}

std::string SystemDirectory() {
  return PathFromSystem([](char* p, DWORD size) { return GetSystemDirectoryA(p, size); });
}

std::string WindowsDirectory() {
  return PathFromSystem([](char* p, DWORD size) { return GetWindowsDirectoryA(p, size); });
}

void* SystemActiveWindow() { return GetActiveWindow(); }

int SystemMessageBox(void* owner, const std::string& text, const std::string& caption,
                     unsigned type) {
  return MessageBoxA(static_cast<HWND>(owner), text.c_str(), caption.c_str(), type);
}

bool SystemPlatformId(unsigned long& platformId) {
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return false;
  platformId = info.dwPlatformId;
  return true;
}

bool SystemMove(const std::string& existingPath, const char* newPath, unsigned long flags) {
  return MoveFileExA(existingPath.c_str(), newPath, flags) != 0;
}

bool SystemSendToDebugMonitor(void* from, const std::string& text) {
  HWND monitor = FindWindowA("DBWIN32W", nullptr);
  if (monitor == nullptr) return false;
  COPYDATASTRUCT data;
  data.dwData = 0;
  data.cbData = static_cast<DWORD>(text.size() + 1);
  data.lpData = const_cast<char*>(text.c_str());
  SendMessageA(monitor, WM_COPYDATA, reinterpret_cast<WPARAM>(from),
               reinterpret_cast<LPARAM>(&data));
  return true;
}

bool SystemVersionResource(const unsigned char*& data, size_t& size) {
  HMODULE module = ThisModule();
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), reinterpret_cast<LPCSTR>(RT_VERSION));
  if (found == nullptr) return false;
  HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr) return false;
  const void* block = LockResource(loaded);
  const DWORD length = SizeofResource(module, found);
  if (block == nullptr || length == 0) return false;
  data = static_cast<const unsigned char*>(block);
  size = length;
  return true;
}

}  // namespace win32
}  // namespace qab
