// The module's view of the system that installation needs: its own file, the system folders, the
// user's active window and message boxes, the platform family, delete-at-restart requests, the
// debug monitor, and the module's compiled-in version resource. Used by src/install/.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/ComTypes.h"
#include "platform/Types.h"

namespace qab {

class DebugOutput;
class Registry;

// The longest path the module's path buffers hold, without the terminating zero.
constexpr size_t MAX_PATH = 260;

// The module's icon group and its toolbox bitmap, as resource ids.
constexpr unsigned MODULE_ICON_GROUP_ID = 205;
constexpr unsigned MODULE_TOOLBOX_BITMAP_ID = 101;

// MessageBox styles and its answer.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr int IDOK = 1;

// MoveFileEx: carry the move out at the next restart.
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;

// GetVersionEx platform ids.
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;  // the Windows 95 family
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// Where MoveFileEx records delete-at-restart requests: a REG_MULTI_SZ value below the machine
// hive, pairs of "\??\" + source and target ("" to delete), appended to what is there.
constexpr uint32_t REG_MULTI_SZ = 7;
extern const char* const SESSION_MANAGER_KEY;  // SYSTEM\CurrentControlSet\Control\Session Manager
extern const char* const PENDING_RENAMES_VALUE;  // PendingFileRenameOperations

// The system calls installation makes. Each call may be made from any thread.
class Module {
 public:
  virtual ~Module() = default;

  // The module file's full path (GetModuleFileName). False, path empty, when it cannot be told.
  virtual bool GetModuleFileName(std::string& path) = 0;
  // The short form of an existing path (GetShortPathName); false, shortPath empty, when the path
  // does not exist.
  virtual bool GetShortPathName(const std::string& path, std::string& shortPath) = 0;
  // The system folder and the Windows folder, without a closing separator; false, path empty,
  // when unknown.
  virtual bool GetSystemDirectory(std::string& path) = 0;
  virtual bool GetWindowsDirectory(std::string& path) = 0;
  // The window the user works in, or nullptr.
  virtual HWND GetActiveWindow() = 0;
  // Shows text under caption, owned by owner, in the style type; returns the button pressed.
  virtual int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                         UINT type) = 0;
  // GetVersionEx: the platform id; false when the version cannot be told.
  virtual bool GetVersionEx(DWORD& platformId) = 0;
  // MoveFileEx. With MOVEFILE_DELAY_UNTIL_REBOOT the request (newPath nullptr: delete) is recorded
  // for the next restart, not carried out. True when done or recorded.
  virtual bool MoveFileEx(const std::string& existingPath, const char* newPath, DWORD flags) = 0;
  // FindWindow of class "DBWIN32W" and WM_COPYDATA of text (its terminating zero included) with
  // from as the sender. False when no such window exists.
  virtual bool SendToDebugMonitor(HWND from, const std::string& text) = 0;
  // The command that unregisters the module at shortModulePath without asking, as uninstall
  // entries hold it. False, command empty, when it cannot be made.
  virtual bool FormatUnregisterCommand(const std::string& shortModulePath,
                                       std::string& command) = 0;
};

// What the module reports about the system.
struct ModuleSettings {
  std::string strModulePath;        // the module file; empty: the running executable
  std::string strSystemDirectory;   // empty: unknown
  std::string strWindowsDirectory;  // empty: unknown
  // "NT" (or empty): the NT family; "95": the Windows 95 family, which has no delete-at-restart
  // through MoveFileEx; anything else: the version cannot be told.
  std::string strWindowsFamily;
  std::string strDebugMonitor;  // a file or FIFO that stands for the debug monitor; empty: none
  bool bMessagesOnStderr = true;  // message boxes also appear on stderr
};

// The settings from the environment: QADDBOOK_SYSTEM_DIR (default /usr/bin), QADDBOOK_WINDOWS_DIR
// (default the folder of the machine hive of the settings store), QADDBOOK_WINDOWS_FAMILY,
// QADDBOOK_DEBUG_MONITOR. Message boxes go to stderr besides the diagnostic output unless the
// diagnostic output is stderr already (QADDBOOK_DEBUG_OUTPUT unset or empty).
ModuleSettings GetDefaultModuleSettings();

// The module on this system. A message box is the line "<caption>: <text>" on output (and on
// stderr when the settings say so) and is answered IDOK at once; delete-at-restart requests are
// recorded in store. store and output are not owned and must outlive the module.
std::unique_ptr<Module> NewModule(const ModuleSettings& settings, Registry& store,
                                  DebugOutput& output);

// The process's module, from GetDefaultModuleSettings(), the process's store and output.
Module& GetProcessModule();

// UuidToString: the 36 characters of the identifier, hex digits in lower case. False on failure.
bool UuidToString(const GUID& guid, std::string& text);

// The module's version resource (RT_VERSION, id 1, neutral language), found, loaded and locked:
// data points at the block, which stays valid for the life of the process; size is its length in
// bytes. False, with data nullptr and size 0, when the module has none.
bool FindVersionResource(const unsigned char*& data, size_t& size);

}  // namespace qab
