// A fresh settings store and AppData folder per test, and small file helpers. Address books the
// test attaches use that store, so their cache files live below the test's AppData folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "addressbook/QAddressBook.h"
#include "fakes/TempFolder.h"
#include "platform/Registry.h"
#include "registry/RegistryKey.h"

namespace qab {

class CacheFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_folder.Path().empty());
    m_strRoot = m_folder.Path();
    m_strAppData = m_strRoot + "/AppData";
    std::filesystem::create_directory(m_strAppData);
    // A new user hive is seeded with the AppData value.
    m_pStore =
        NewFileRegistry({m_folder.File("machine.reg"), m_folder.File("user.reg"), m_strAppData});
  }

  void Attach(QAddressBook& book) const { book.m_pRegistryStore = m_pStore.get(); }

  // Sets the AppData value to folder; an empty text removes the value.
  void UseAppData(const std::string& folder) const {
    RegistryKey key(*m_pStore);
    ASSERT_TRUE(key.OpenCreate(SHELL_FOLDERS_KEY, nullptr));
    if (folder.empty()) {
      key.DeleteValue("AppData");
    } else {
      ASSERT_TRUE(key.SetStringValue("AppData", folder));
    }
  }

  std::string CacheFolder() const { return m_strAppData + "/Orvane/Mail/abcache"; }
  std::string CacheFile(const std::string& user) const {
    return CacheFolder() + "/" + user + ".qac";
  }
  void MakeCacheFolder() const { std::filesystem::create_directories(CacheFolder()); }

  static std::string Contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
  }

  TempFolder m_folder;
  std::unique_ptr<Registry> m_pStore;
  std::string m_strRoot;
  std::string m_strAppData;
};

}  // namespace qab
