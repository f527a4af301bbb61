// Steps shared by registration and removal: the class registration table, the type library, the
// module's paths and the message boxes. Internal to install/.
#pragma once

#include <string>

#include "install/Registration.h"
#include "platform/TypeLib.h"
#include "platform/Types.h"

namespace qab {

// Applies the class registration table under HKEY_CLASSES_ROOT with modulePath for the module
// (the class key removed first, so nothing of an earlier registration survives below it). S_OK,
// or SELFREG_E_CLASS at the first write that fails.
HRESULT RegisterClassTable(InstallPlatform& platform, const std::string& modulePath);
// Removes the table's keys again, deepest first; a key that others added subkeys to stays, and
// HKEY_CLASSES_ROOT\CLSID is kept. SELFREG_E_CLASS when HKEY_CLASSES_ROOT cannot be changed at all;
// the single removals do not decide the result.
HRESULT UnregisterClassTable(InstallPlatform& platform);

// Loads the type library from the module at modulePath, or else from the file of that name with
// the extension ".tlb"; S_OK with lib and the path it came from.
HRESULT LoadModuleTypeLib(InstallPlatform& platform, const std::string& modulePath,
                          TypeLibrary& lib, std::string& loadedPath);

// Register and unregister the module's type library (loaded as LoadModuleTypeLib does), its help
// folder being the folder of the file it came from. The registrar's result.
HRESULT RegisterModuleTypeLib(InstallPlatform& platform, const std::string& modulePath);
HRESULT UnregisterModuleTypeLib(InstallPlatform& platform, const std::string& modulePath);

// The module's full path and its short form, each at most MAX_PATH characters. False, both
// empty, when either is unavailable or too long.
bool GetModulePaths(InstallPlatform& platform, std::string& fullPath, std::string& shortPath);

// A message box with title 102 and text textId (brand filled in), owned by owner, exclamation
// icon and OK button; the text also goes to the diagnostic output.
void ShowInstallMessage(InstallPlatform& platform, HWND owner, unsigned textId);

}  // namespace qab
