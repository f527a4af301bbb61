// Installation on a real settings store in a temporary folder: the module file, the Windows
// folder and the AppData folder live there too; diagnostic lines and message boxes are captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fakes/CapturedOutput.h"
#include "fakes/ManualClock.h"
#include "fakes/TempFolder.h"
#include "install/Registration.h"
#include "platform/ComponentCategories.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "platform/TypeLib.h"
#include "registry/RegistryKey.h"
#include "resources/StringTable.h"

namespace qab {

class InstallFixture : public ::testing::Test {
 protected:
  InstallFixture() {
    std::error_code ec;
    for (const char* sub : {"machine", "user", "bin", "windows", "appdata"})
      std::filesystem::create_directories(folder.File(sub), ec);
    strModulePath = folder.File("bin/qaddbook.so");
    std::ofstream(strModulePath) << "module";
    store = NewFileRegistry(
        {folder.File("machine/machine.reg"), folder.File("user/user.reg"), AppData()}, &output);
    settings.strModulePath = strModulePath;
    settings.strSystemDirectory = "/usr/bin";
    settings.strWindowsDirectory = folder.File("windows");
    settings.strWindowsFamily = "NT";
    settings.bMessagesOnStderr = false;
    Rebuild();
  }

  // Starts again with empty hives.
  void Reset() {
    platform.reset();
    store.reset();
    std::error_code ec;
    for (const char* sub : {"machine", "user", "windows", "appdata"}) {
      std::filesystem::remove_all(folder.File(sub), ec);
      std::filesystem::create_directories(folder.File(sub), ec);
    }
    store = NewFileRegistry(
        {folder.File("machine/machine.reg"), folder.File("user/user.reg"), AppData()}, &output);
    Rebuild();
    Mark();
  }

  // Makes the module and the platform anew from settings, with a brand that reads the store again.
  void Rebuild() {
    module = NewModule(settings, *store, output);
    typeLibs = NewTypeLibRegistrar(*store, settings.strModulePath);
    categories = NewComponentCategoryManager(*store);
    brand = std::make_unique<Brand>(*store);
    platform = std::make_unique<InstallPlatform>(InstallPlatform{
        *store, output, clock, *module, *typeLibs, pCategories ? *pCategories : *categories,
        *brand});
  }

  std::string AppData() const { return folder.File("appdata"); }
  std::string CacheFolder() const { return AppData() + "/Orvane/Mail/abcache"; }

  // The REG_SZ value name (nullptr: the default) of root\key; "<missing>" when it cannot be read.
  std::string Text(RegRoot root, const std::string& key, const char* name) {
    RegistryKey k(*store);
    std::string text;
    if (!k.Open(root, key.c_str()) || !k.QueryStringValue(name, text)) return "<missing>";
    return text;
  }
  bool HasValue(RegRoot root, const std::string& key, const char* name) {
    RegistryKey k(*store);
    std::string text;
    return k.Open(root, key.c_str()) && k.QueryStringValue(name, text);
  }
  bool KeyExists(RegRoot root, const std::string& key) {
    RegistryKey k(*store);
    return k.Open(root, key.c_str());
  }
  uint32_t Number(RegRoot root, const std::string& key, const char* name) {
    RegistryKey k(*store);
    return k.Open(root, key.c_str()) ? k.QueryDWORDValue(name, 0xFFFFFFFF) : 0xFFFFFFFF;
  }
  void SetText(RegRoot root, const std::string& key, const char* name, const std::string& text) {
    RegistryKey k(*store);
    ASSERT_TRUE(k.OpenCreate(root, key.c_str()));
    ASSERT_TRUE(k.SetStringValue(name, text));
  }

  // Keys that a system holds before the control comes: other classes, libraries, interfaces,
  // programs and components, another product of the brand, and a user's AutoComplete flags.
  void SeedSystemKeys() {
    SetText(HKEY_CLASSES_ROOT, "CLSID\\{11111111-2222-3333-4444-555555555555}", nullptr, "Other");
    SetText(HKEY_CLASSES_ROOT, "TypeLib\\{11111111-2222-3333-4444-555555555556}\\1.0", nullptr,
            "Other");
    SetText(HKEY_CLASSES_ROOT, "Interface\\{11111111-2222-3333-4444-555555555557}", nullptr,
            "IOther");
    SetText(HKEY_LOCAL_MACHINE,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other App",
            "DisplayName", "Other App");
    SetText(HKEY_LOCAL_MACHINE,
            "SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\{other}", "Version",
            "1,0,0,0");
    SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Mail", "Installed", "1");
    RegistryKey user(*store);
    ASSERT_TRUE(user.OpenCreate(QUSERS_KEY, "joe\\AutoComplete"));
    ASSERT_TRUE(user.SetDWORDValue("Enabled", 1));
    ASSERT_TRUE(user.SetDWORDValue("ConsentRequired", 0));
  }

  // What removal leaves on purpose: the shared category descriptions and the restart list.
  void DropSharedLeftovers() {
    RegistryKey::RecursiveDeleteKey(*store, HKEY_CLASSES_ROOT, "Component Categories");
    RegistryKey::RecursiveDeleteKey(*store, HKEY_LOCAL_MACHINE, "SYSTEM");
  }

  // Both hives as text.
  std::string Export() {
    std::string all;
    for (RegRoot root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      RegKeyHandle key;
      std::string text;
      if (store->OpenKey(root, "", KEY_READ, key) == ERROR_SUCCESS &&
          store->ExportKey(key, text) == ERROR_SUCCESS)
        all += text;
    }
    return all;
  }

  // The message boxes shown since the last Reset() or Mark(), as "<title>: <text>" lines.
  std::vector<std::string> Messages() const {
    std::vector<std::string> boxes;
    const std::vector<std::string> lines = output.Lines();
    for (size_t i = m_nMark; i < lines.size(); ++i) {
      if (lines[i].find(" Address AutoComplete: ") != std::string::npos) boxes.push_back(lines[i]);
    }
    return boxes;
  }
  void Mark() { m_nMark = output.Lines().size(); }
  static std::string Box(unsigned id, const std::string& brandText = "Orvane") {
    std::string title, text;
    LoadBrandedString(IDS_PROJNAME, brandText, title);
    LoadBrandedString(id, brandText, text);
    return title + ": " + text;
  }
  bool Logged(const std::string& line) const {
    for (const std::string& l : output.Lines()) {
      if (l == line) return true;
    }
    return false;
  }

  TempFolder folder;
  CapturedOutput output;
  ManualClock clock{1800000000};
  std::unique_ptr<Registry> store;
  ModuleSettings settings;
  std::string strModulePath;
  std::unique_ptr<Module> module;
  std::unique_ptr<TypeLibRegistrar> typeLibs;
  std::unique_ptr<ComponentCategoryManager> categories;
  ComponentCategoryManager* pCategories = nullptr;  // replaces the real manager when set
  std::unique_ptr<Brand> brand;
  std::unique_ptr<InstallPlatform> platform;
  size_t m_nMark = 0;
};

}  // namespace qab
