// Self-registration and removal of the module: the exported DllRegisterServer and
// DllUnregisterServer and the operations they call. Each operation has a form on the process's
// platform and a form on an InstallPlatform that names every facility it touches. They run on the
// caller's thread; two registrations at once are not guarded against.
#pragma once

#include <string>

#include "platform/ComTypes.h"

namespace qab {

class Brand;
class Clock;
class ComponentCategoryManager;
class DebugOutput;
class Module;
class Registry;
class TypeLibRegistrar;

// The facilities installation uses; none is owned.
struct InstallPlatform {
  Registry& store;
  DebugOutput& output;  // the debugger output
  const Clock& clock;   // the registration time
  Module& module;
  TypeLibRegistrar& typeLibs;
  ComponentCategoryManager& categories;
  Brand& brand;  // the brand text of store, read once and kept
};

// The process's settings store, output, clock, module, registrar, category manager and brand.
InstallPlatform& GetProcessInstallPlatform();

// The key below HKEY_LOCAL_MACHINE that lists the module under Active Setup, for clsidText.
extern const char* const ACTIVE_SETUP_KEY_FORMAT;  // SOFTWARE\Microsoft\Active Setup\...\%s

// Registers the class, its ProgIDs and type library, the uninstall entry, the Active Setup entry,
// both safety categories and the registration time. S_OK, or the HRESULT of the category step
// that failed; every other failure is only reported (diagnostic output, or a message box for an
// old entry that stays) and registration goes on. Running it again writes the same again, with a
// new registration time.
HRESULT DllRegisterServer();
HRESULT DllRegisterServer(InstallPlatform& platform);

// Takes away what registration wrote, removes the module's machine key, deletes the current
// user's cache files and asks for the module file's deletion at the next restart. S_OK;
// SELFREG_E_CLASS when the class cannot be unregistered (message 103, nothing further removed);
// S_FALSE when the class key cannot be removed (104) or the module's path is unavailable (105).
HRESULT DllUnregisterServer();
HRESULT DllUnregisterServer(InstallPlatform& platform);

// The identifier in braces, as UuidToString spells it (lower-case hex), into szClsid, which holds
// capacity bytes. False when capacity is below 39 ("szCLSID length is too small.") or the
// conversion fails ("UuidToString() failed."); szClsid is then untouched.
bool FormatClsid(const GUID& guid, char* szClsid, size_t capacity);
bool FormatClsid(InstallPlatform& platform, const GUID& guid, char* szClsid, size_t capacity);

// The module's file version as "%u,%u,%u,%u" from its version resource. False, with out
// "Unknown Version" and the reason on the diagnostic output, when the resource or its fixed file
// information is missing.
bool GetFileVersion(std::string& out);
bool GetFileVersion(InstallPlatform& platform, std::string& out);

// Writes, or removes, the Active Setup entry of clsidText (38 characters, braces included). True
// when written (both values) or gone; false, with the reason on the diagnostic output, otherwise.
bool AddActiveSetupInfo(const char* clsidText);
bool AddActiveSetupInfo(InstallPlatform& platform, const char* clsidText);
bool RemoveActiveSetupInfo(const char* clsidText);
bool RemoveActiveSetupInfo(InstallPlatform& platform, const char* clsidText);

// HKEY_LOCAL_MACHINE\Software\Orvane\Uninstaller can be opened for reading.
bool IsUninstallerPresent();
bool IsUninstallerPresent(InstallPlatform& platform);
// The "Marlix Orvane Applications" uninstall entry exists with a non-empty DisplayName.
bool IsCoBrandInstalled();
bool IsCoBrandInstalled(InstallPlatform& platform);

// Write the "Add/Remove Programs" entry, or the uninstaller's entry, for brand. True when the
// entry's key could be opened or created (the single values are written as best they can be).
bool AddUninstallInfo(std::string brand);
bool AddUninstallInfo(InstallPlatform& platform, std::string brand);
bool AddOrvaneUninstallInfo(std::string brand);
bool AddOrvaneUninstallInfo(InstallPlatform& platform, std::string brand);

// Delete the entry "Orvane " + name from the "Add/Remove Programs" list, or from the
// uninstaller's list, with everything below it. True when it is gone, also when it was not there;
// otherwise a message box (106 or 107) and false.
bool RemoveUninstallInfo(std::string name);
bool RemoveUninstallInfo(InstallPlatform& platform, std::string name);
bool RemoveOrvaneUninstallInfo(std::string name);
bool RemoveOrvaneUninstallInfo(InstallPlatform& platform, std::string name);

// Arranges that at the next restart existingPath is moved to newPath, or deleted when newPath is
// null: through MoveFileEx, or on the Windows 95 family through the [Rename] section of
// WinInit.ini in the Windows folder. True when the request was recorded.
bool ReplaceFileOnReboot(const char* existingPath, const char* newPath);
bool ReplaceFileOnReboot(InstallPlatform& platform, const char* existingPath,
                         const char* newPath);

// False when the system's version cannot be told; else isNT says whether it is of the NT family.
bool IsWindowsNT(bool& isNT);
bool IsWindowsNT(InstallPlatform& platform, bool& isNT);

}  // namespace qab
