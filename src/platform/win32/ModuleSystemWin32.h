// The system calls the module makes, in plain types (the implementation holds the system's
// header; this one does not).
#pragma once

#include <cstddef>
#include <string>

namespace qab {
namespace win32 {

// The file of the module holding this code (the DLL, not the program that loaded it); the short
// form of a path; the system and the Windows folder. Empty on failure.
std::string SystemModuleFileName();
std::string SystemShortPath(const std::string& path);
std::string SystemDirectory();
std::string WindowsDirectory();
// GetActiveWindow, MessageBoxA, the platform id of GetVersionExA, MoveFileExA.
void* SystemActiveWindow();
int SystemMessageBox(void* owner, const std::string& text, const std::string& caption,
                     unsigned type);
bool SystemPlatformId(unsigned long& platformId);
bool SystemMove(const std::string& existingPath, const char* newPath, unsigned long flags);
// WM_COPYDATA of text with its terminating zero to the window of class "DBWIN32W"; false when
// there is none.
bool SystemSendToDebugMonitor(void* from, const std::string& text);
// The module's RT_VERSION resource, id 1; false when it has none.
bool SystemVersionResource(const unsigned char*& data, size_t& size);

}  // namespace win32
}  // namespace qab
