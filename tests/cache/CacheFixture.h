// A fresh AppData folder per test, named as the current user's AppData for the cache code, and
// small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qab {

class CacheFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "qab-cache-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    m_strRoot = pattern;
    m_strAppData = m_strRoot + "/AppData";
    std::filesystem::create_directory(m_strAppData);
    UseAppData(m_strAppData);
  }

  void TearDown() override {
    unsetenv("QADDBOOK_APPDATA");
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_strRoot, ec)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_strRoot, ec);
  }

  // Names folder as the current user's AppData folder; an empty text removes the value.
  static void UseAppData(const std::string& folder) {
    if (folder.empty()) {
      unsetenv("QADDBOOK_APPDATA");
    } else {
      setenv("QADDBOOK_APPDATA", folder.c_str(), 1);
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

  std::string m_strRoot;
  std::string m_strAppData;
};

}  // namespace qab
