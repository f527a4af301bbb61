// The module on Windows: its file is the DLL (or program) that holds this code, the system and
// Windows folders, message boxes, the platform id and moves are the system's own (kernel32,
// user32), delete-at-restart requests go through MoveFileEx, and the version resource is the
// module's RT_VERSION resource (the compiled-in block when the module carries none, as test
// programs do).
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "platform/win32/ModuleSystemWin32.h"
#include "resources/VersionResource.h"

namespace qab {

const char* const SESSION_MANAGER_KEY = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char* const PENDING_RENAMES_VALUE = "PendingFileRenameOperations";

namespace {

using win32::SystemActiveWindow;
using win32::SystemDirectory;
using win32::SystemMessageBox;
using win32::SystemModuleFileName;
using win32::SystemMove;
using win32::SystemPlatformId;
using win32::SystemSendToDebugMonitor;
using win32::SystemShortPath;
using win32::SystemVersionResource;
using win32::WindowsDirectory;

// Settings name a module path or folders only to replace what the system says (tests).
class Win32Module : public Module {
 public:
  Win32Module(const ModuleSettings& settings, DebugOutput& output)
      : m_settings(settings), m_output(output) {}

  bool GetModuleFileName(std::string& path) override {
    path = m_settings.strModulePath.empty() ? SystemModuleFileName() : m_settings.strModulePath;
    return !path.empty();
  }

  bool GetShortPathName(const std::string& path, std::string& shortPath) override {
    shortPath = SystemShortPath(path);
    return !shortPath.empty();
  }

  bool GetSystemDirectory(std::string& path) override {
    path = m_settings.strSystemDirectory.empty() ? SystemDirectory()
                                                 : m_settings.strSystemDirectory;
    return !path.empty();
  }

  bool GetWindowsDirectory(std::string& path) override {
    path = m_settings.strWindowsDirectory.empty() ? WindowsDirectory()
                                                  : m_settings.strWindowsDirectory;
    return !path.empty();
  }

  HWND GetActiveWindow() override { return static_cast<HWND>(SystemActiveWindow()); }

  // The text goes to the diagnostic output too, so that a box nobody sees leaves a trace.
  int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                 UINT type) override {
    m_output.Write(caption + ": " + text);
    return SystemMessageBox(owner, text, caption, type);
  }

  bool GetVersionEx(DWORD& platformId) override {
    unsigned long id = 0;
    platformId = 0;
    if (!SystemPlatformId(id)) return false;
    platformId = static_cast<DWORD>(id);
    return true;
  }

  bool MoveFileEx(const std::string& existingPath, const char* newPath, DWORD flags) override {
    return SystemMove(existingPath, newPath, flags);
  }

  bool SendToDebugMonitor(HWND from, const std::string& text) override {
    return SystemSendToDebugMonitor(from, text);
  }

  bool FormatUnregisterCommand(const std::string& shortModulePath,
                               std::string& command) override {
    command.clear();
    std::string system;
    if (shortModulePath.empty() || !GetSystemDirectory(system)) return false;
    command = system + "\\regsvr32 /u /s " + shortModulePath;
    return true;
  }

 private:
  const ModuleSettings m_settings;
  DebugOutput& m_output;
};

}  // namespace

// On Windows every answer is the system's; the settings stay empty.
ModuleSettings GetDefaultModuleSettings() {
  ModuleSettings settings;
  settings.bMessagesOnStderr = false;
  return settings;
}

std::unique_ptr<Module> NewModule(const ModuleSettings& settings, Registry&,
                                  DebugOutput& output) {
  return std::make_unique<Win32Module>(settings, output);
}

bool FindVersionResource(const unsigned char*& data, size_t& size) {
  if (SystemVersionResource(data, size)) return true;
  data = GetVersionResourceBlock(size);
  if (data != nullptr && size > 0) return true;
  data = nullptr;
  size = 0;
  return false;
}

}  // namespace qab
