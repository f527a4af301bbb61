// DllRegisterServer and the registration steps: uninstall entries, Active Setup entry, file
// version, safety categories and the registration time.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "install/InstallSteps.h"
#include "platform/Clock.h"
#include "platform/ComponentCategories.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "platform/TypeLib.h"
#include "registry/RegistryKey.h"
#include "resources/Identifiers.h"
#include "resources/StringTable.h"

namespace qab {

// Registers the control and records how to uninstall it. DllRegisterServer runs the steps in
// order: class table and type library, old uninstall entries out, a current one in, Active Setup
// entry, safety categories and last the registration time. The helpers build a key path from a
// format and a name and work through the platform object they are given, which carries registry,
// module, clock, output and brand; the forms without that argument pass the process-wide one. Of
// all these steps only a failing category makes registration return an error.
const char* const ACTIVE_SETUP_KEY_FORMAT =
    "SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\%s";

namespace {

const char* const kUninstallFormat = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane %s";
const char* const kOrvaneUninstallFormat = "Software\\Orvane\\Uninstaller\\Orvane %s";
// Also the parent of the keys made from kOrvaneUninstallFormat, so writing such an entry brings
// this key into being. Its presence has to be tested before that.
const char* const kUninstallerKey = "Software\\Orvane\\Uninstaller";
const char* const kCoBrandKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Marlix Orvane Applications";
const char* const kDisplayNameFormat = "%s Address AutoComplete";
const char* const kFallbackDisplayName = "Orvane Address AutoComplete";
const char* const kDetails =
    "Allows Orvane Mail to provide addressee suggestions from your Orvane Address Book as you "
    "type in the To, Cc and Bcc fields of the Orvane Mail compose page.";

// The longest display name each list takes; a longer one becomes kFallbackDisplayName.
constexpr size_t kUninstallDisplayNameLimit = 49;
// The format adds 21 characters to the brand, so this limit allows a brand of 19 and the one above
// a brand of 28. The fallback name has 27 characters and fits both.
constexpr size_t kUninstallerDisplayNameLimit = 40;

// A CLSID in braces with its terminating zero.
constexpr size_t kClsidBufferSize = 39;

constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

const struct {
  const GUID* catid;
  const char* description;
} kCategories[] = {
    {&CATID_SafeForInitializing, "Controls safely initializable from persistent data!"},
    {&CATID_SafeForScripting, "Controls safely scriptable!"},
};
constexpr uint32_t kCategoryLocale = 0x409;

// format must hold exactly one %s and no other conversion. The buffer is large enough because the
// two characters of %s make way for text. Percent signs within text are copied as they are.
std::string Format(const char* format, const std::string& text) {
  std::vector<char> buffer(std::strlen(format) + text.size() + 1);
  std::snprintf(buffer.data(), buffer.size(), format, text.c_str());
  return buffer.data();
}

std::string DisplayName(const std::string& brand, size_t limit) {
  const std::string name = Format(kDisplayNameFormat, brand);
  return name.size() > limit ? kFallbackDisplayName : name;
}

// Reads a little-endian number byte by byte, so data need not be aligned. The caller makes sure
// that at + 3 is inside the block.
uint32_t Word32At(const unsigned char* data, size_t at) {
  return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
         uint32_t{data[at + 3]} << 24;
}

// The short module path and the unregister command made from it.
bool UninstallCommand(InstallPlatform& platform, std::string& shortPath, std::string& command) {
  std::string fullPath;
  return GetModulePaths(platform, fullPath, shortPath) &&
         platform.module.FormatUnregisterCommand(shortPath, command);
}

// Deletes the key with everything below it. A key that does not exist counts as removed, so the
// call can be repeated; any other failure shows the message before false is returned.
bool RemoveEntry(InstallPlatform& platform, const char* format, const std::string& name,
                 unsigned messageId) {
  const std::string path = Format(format, name);
  const long result =
      RegistryKey::RecursiveDeleteKey(platform.store, HKEY_LOCAL_MACHINE, path.c_str());
  if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) return true;
  ShowInstallMessage(platform, platform.module.GetActiveWindow(), messageId);
  return false;
}

// Registers one safety category and the class as implementing it, each step with a fresh
// category register.
HRESULT RegisterCategory(InstallPlatform& platform, const GUID& catid, const char* description) {
  std::unique_ptr<CatRegister> reg;
  HRESULT hr = platform.categories.CreateCatRegister(reg);
  if (FAILED(hr)) return hr;
  // The description is cut to the length a category entry takes.
  CategoryInfo info{catid, kCategoryLocale,
                    std::string(description).substr(0, CATEGORY_DESCRIPTION_LIMIT)};
  hr = reg->RegisterCategories({info});
  reg.reset();
  if (FAILED(hr)) return hr;
  hr = platform.categories.CreateCatRegister(reg);
  if (FAILED(hr)) return hr;
  return reg->RegisterClassImplCategories(CLSID_QAddBook, {catid});
}

}  // namespace

// Most steps are best effort: a class table, type library, uninstall entry or Active Setup entry
// that fails does not change the result. A category that fails returns at once, so the later
// category and the registration time are then not written.
HRESULT DllRegisterServer(InstallPlatform& platform) {
  // The class and type library first; registration goes on whatever their result.
  std::string modulePath;
  if (platform.module.GetModuleFileName(modulePath) && modulePath.size() <= MAX_PATH) {
    RegisterClassTable(platform, modulePath);
    RegisterModuleTypeLib(platform, modulePath);
  }

  // Entries that earlier releases may have left.
  RemoveUninstallInfo(platform, "Mail Auto-Complete");
  RemoveOrvaneUninstallInfo(platform, "Mail Auto-Complete");
  RemoveUninstallInfo(platform, "Address AutoComplete");
  RemoveOrvaneUninstallInfo(platform, "Address AutoComplete");

  // With the service's uninstaller present the product is listed only through its key.
  const std::string& brand = platform.brand.Get();
  // The test comes first because adding the entry would itself create the key it looks for. The
  // ordinary entry is removed only after the new one is in place, so the product does not drop out
  // of both lists; if adding fails, the ordinary entry is written after all.
  if (IsUninstallerPresent(platform) && AddOrvaneUninstallInfo(platform, brand))
    RemoveUninstallInfo(platform, "Mail AutoComplete");
  else
    AddUninstallInfo(platform, brand);

  char clsid[kClsidBufferSize];
  // FormatClsid reports its own failure, so the message here is for the second step alone.
  if (FormatClsid(platform, CLSID_QAddBook, clsid, sizeof clsid) &&
      !AddActiveSetupInfo(platform, clsid))
    platform.output.Write("AddActiveSetupInfo() failed.\n");

  for (const auto& category : kCategories) {
    const HRESULT hr = RegisterCategory(platform, *category.catid, category.description);
    if (FAILED(hr)) return hr;
  }

  // The first control within a few seconds of this time turns AutoComplete on for its user.
  RegistryKey key(platform.store);
  if (key.OpenCreate(AUTOCOMPLETE_KEY, nullptr))
    key.SetDWORDValue("ABRegTime", static_cast<uint32_t>(platform.clock.NowSeconds()));
  return S_OK;
}

// capacity must be at least 39: 36 characters of the id, two braces and the terminating zero. On
// failure szClsid is left untouched, so the caller must not read it.
bool FormatClsid(InstallPlatform& platform, const GUID& guid, char* szClsid, size_t capacity) {
  if (capacity < kClsidBufferSize) {
    platform.output.Write("szCLSID length is too small.\n");
    return false;
  }
  std::string text;
  if (!UuidToString(guid, text)) {
    platform.output.Write("UuidToString() failed.\n");
    return false;
  }
  std::snprintf(szClsid, capacity, "{%s}", text.c_str());
  return true;
}

bool GetFileVersion(InstallPlatform& platform, std::string& out) {
  // Set first, so out holds this text whenever the result is false.
  out = "Unknown Version";
  const unsigned char* data = nullptr;
  size_t size = 0;
  // Two bytes are the least needed to read the length below.
  if (!FindVersionResource(data, size) || size < 2) {
    platform.output.Write("Failure to find, load, or lock version resource.\n");
    return false;
  }
  // The block states its length in its first 16-bit word; the scan stays inside the block too.
  const size_t stated = size_t{data[0]} | size_t{data[1]} << 8;
  // Whole 32-bit words only: a stated length of 852 in a block of 860 bytes gives 213 words to
  // scan.
  const size_t nWords = std::min(stated, size) / 4;
  for (size_t i = 0; i < nWords; ++i) {
    if (Word32At(data, 4 * i) != kFixedFileInfoSignature) continue;
    // The structure version follows the signature, then the two file version words.
    if (i + 3 >= nWords) break;
    const uint32_t ms = Word32At(data, 4 * (i + 2));
    const uint32_t ls = Word32At(data, 4 * (i + 3));
    char text[48];
    // Each word holds two 16-bit parts, the high one first: 0x00010002 and 0x00030004 give
    // "1,2,3,4". The longest result, four times 65535 with commas, has 23 characters.
    std::snprintf(text, sizeof text, "%u,%u,%u,%u", ms >> 16, ms & 0xFFFF, ls >> 16,
                  ls & 0xFFFF);
    out = text;
    return true;
  }
  platform.output.Write("Version not found.\n");
  return false;
}

// Takes the braced form that FormatClsid makes. Only the length of 38 is checked, not the
// characters, and null is refused.
bool AddActiveSetupInfo(InstallPlatform& platform, const char* clsidText) {
  if (clsidText == nullptr || std::strlen(clsidText) != kClsidBufferSize - 1) {
    platform.output.Write("AddActiveSetupInfo: Invalid clsid.\n");
    return false;
  }
  std::string version;
  // Read before the key is opened, so a module without a version leaves no empty entry behind.
  if (!GetFileVersion(platform, version)) {
    platform.output.Write("GetFileVersion failed.\n");
    return false;
  }
  const std::string path = Format(ACTIVE_SETUP_KEY_FORMAT, clsidText);
  RegistryKey key(platform.store);
  if (!key.OpenCreate(HKEY_LOCAL_MACHINE, path.c_str())) {
    platform.output.Write(Format("OpenCreate(HKEY_LOCAL_MACHINE, %s) failed.\n", path));
    return false;
  }
  // Both values are written before either result is looked at; joining the calls with && would
  // skip the second after a failure of the first.
  const bool bVersion = key.SetStringValue("Version", version);
  const bool bInstalled = key.SetDWORDValue("IsInstalled", 1);
  return bVersion && bInstalled;
}

bool IsUninstallerPresent(InstallPlatform& platform) {
  RegistryKey key(platform.store);
  // Opens without creating, so asking does not change the answer.
  return key.Open(HKEY_LOCAL_MACHINE, kUninstallerKey);
}

// The key alone is not enough: an entry whose DisplayName is missing or empty counts as not
// installed.
bool IsCoBrandInstalled(InstallPlatform& platform) {
  RegistryKey key(platform.store);
  std::string name;
  return key.Open(HKEY_LOCAL_MACHINE, kCoBrandKey) && key.QueryStringValue("DisplayName", name) &&
         !name.empty();
}

// The command is made before the key is created, so a module without usable paths leaves no entry.
// True means that the command was formed and the key opened; the single value writes do not affect
// it.
bool AddUninstallInfo(InstallPlatform& platform, std::string brand) {
  std::string shortPath, command;
  if (!UninstallCommand(platform, shortPath, command)) return false;
  RegistryKey key(platform.store);
  if (!key.OpenCreate(HKEY_LOCAL_MACHINE, Format(kUninstallFormat, "Mail AutoComplete").c_str()))
    return false;
  // The co-brand's own entry carries the name; this one then only uninstalls.
  if (IsCoBrandInstalled(platform))
    key.DeleteValue("DisplayName");
  else
    key.SetStringValue("DisplayName", DisplayName(brand, kUninstallDisplayNameLimit));
  key.SetStringValue("UninstallString", command);
  // A negative number after the comma names an icon by its resource id, not by its position in the
  // file.
  key.SetStringValue("DisplayIcon", shortPath + ",-" + std::to_string(MODULE_ICON_GROUP_ID));
  return true;
}

// Works like AddUninstallInfo but for the uninstaller's own list, with the shorter name limit, a
// description and the module's path, and without regard to a co-brand.
bool AddOrvaneUninstallInfo(InstallPlatform& platform, std::string brand) {
  std::string shortPath, command;
  if (!UninstallCommand(platform, shortPath, command)) return false;
  RegistryKey key(platform.store);
  if (!key.OpenCreate(HKEY_LOCAL_MACHINE,
                      Format(kOrvaneUninstallFormat, "Mail AutoComplete").c_str()))
    return false;
  key.SetStringValue("DisplayName", DisplayName(brand, kUninstallerDisplayNameLimit));
  key.SetStringValue("UninstallString", command);
  key.SetStringValue("Details", kDetails);
  key.SetStringValue("full_path", shortPath);
  return true;
}

// name is the part after "Orvane " in the key: "Mail AutoComplete" removes the key "Orvane Mail
// AutoComplete" that AddUninstallInfo writes.
bool RemoveUninstallInfo(InstallPlatform& platform, std::string name) {
  return RemoveEntry(platform, kUninstallFormat, name, IDS_ARP_NOT_REMOVED);
}

bool RemoveOrvaneUninstallInfo(InstallPlatform& platform, std::string name) {
  return RemoveEntry(platform, kOrvaneUninstallFormat, name, IDS_APPLIST_NOT_REMOVED);
}

// The forms on the process's platform.

InstallPlatform& GetProcessInstallPlatform() {
  // Built at the first call and shared by all later ones; the language runs the initializer once
  // even when threads race for it. The registrar and the category manager are static too, because
  // the platform is made from the objects they own and goes on using them after the initializer
  // has returned.
  static InstallPlatform* const platform = [] {
    Module& module = GetProcessModule();
    std::string modulePath;
    module.GetModuleFileName(modulePath);
    static const std::unique_ptr<TypeLibRegistrar> typeLibs =
        NewTypeLibRegistrar(GetProcessRegistry(), modulePath);
    static const std::unique_ptr<ComponentCategoryManager> categories =
        NewComponentCategoryManager(GetProcessRegistry());
    static InstallPlatform process{GetProcessRegistry(), GetProcessDebugOutput(),
                                   GetSystemClock(),     module,
                                   *typeLibs,            *categories,
                                   GetProcessBrand()};
    return &process;
  }();
  return *platform;
}

// This and the functions below add nothing but the process's platform; checks, messages and
// results are those of the forms above.
HRESULT DllRegisterServer() { return DllRegisterServer(GetProcessInstallPlatform()); }

bool FormatClsid(const GUID& guid, char* szClsid, size_t capacity) {
  return FormatClsid(GetProcessInstallPlatform(), guid, szClsid, capacity);
}

bool GetFileVersion(std::string& out) { return GetFileVersion(GetProcessInstallPlatform(), out); }

bool AddActiveSetupInfo(const char* clsidText) {
  return AddActiveSetupInfo(GetProcessInstallPlatform(), clsidText);
}

bool IsUninstallerPresent() { return IsUninstallerPresent(GetProcessInstallPlatform()); }

bool IsCoBrandInstalled() { return IsCoBrandInstalled(GetProcessInstallPlatform()); }

bool AddUninstallInfo(std::string brand) {
  return AddUninstallInfo(GetProcessInstallPlatform(), std::move(brand));
}

bool AddOrvaneUninstallInfo(std::string brand) {
  return AddOrvaneUninstallInfo(GetProcessInstallPlatform(), std::move(brand));
}

bool RemoveUninstallInfo(std::string name) {
  return RemoveUninstallInfo(GetProcessInstallPlatform(), std::move(name));
}

bool RemoveOrvaneUninstallInfo(std::string name) {
  return RemoveOrvaneUninstallInfo(GetProcessInstallPlatform(), std::move(name));
}

}  // namespace qab
