// The settings store on the system registry: values keep their type and bytes, a key with
// subkeys is not deleted, and the errors are the system's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Random.h"
#include "platform/Registry.h"
#include "registry/RegistryKey.h"

namespace qab {
namespace {

// A key of its own below HKEY_CURRENT_USER\Software, removed with everything below it at the end.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsigned char bytes[8];
    ASSERT_TRUE(GetSystemRandomBytes(bytes, sizeof(bytes)));
    m_strPath = "Software\\qaddbook-test-";
    // The mask keeps the low four bits, so a byte of 0xA7 adds the digit '7'. Eight bytes give an
    // eight-digit suffix, which keeps runs at the same time out of each other's keys.
    for (unsigned char b : bytes) m_strPath += "0123456789abcdef"[b & 15];
    ASSERT_EQ(ERROR_SUCCESS, m_store.CreateKey(HKEY_CURRENT_USER, m_strPath, KEY_ALL_ACCESS, m_key));
  }
  void TearDown() override {
    RegistryKey::RecursiveDeleteKey(m_store, HKEY_CURRENT_USER, m_strPath.c_str());
    RegKeyHandle gone;
    // The result of the deletion above is not looked at; this open is the check that the key has
    // really gone, although m_key is still a handle to it.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, m_store.OpenKey(HKEY_CURRENT_USER, m_strPath, KEY_READ, gone));
  }

  Registry& m_store = GetProcessRegistry();
  std::string m_strPath;
  RegKeyHandle m_key;
};

TEST_F(RegistryTest, ValuesKeepTypeAndBytes) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
  };
  // Data holding zero bytes is built with an explicit length, since a plain literal would end at
  // the first zero: the REG_BINARY case would become empty and the REG_DWORD case one byte long.
  // The empty name addresses the key's default value.
  const Case cases[] = {
      {"text", REG_SZ, "Orvane Mail"},
      {"", REG_SZ, "the default value"},
      {"empty", REG_SZ, ""},
      {"number", REG_DWORD, std::string("\x2a\x00\x00\x00", 4)},
      {"bytes", REG_BINARY, std::string("\x00\xff\x01", 3)},
      {"high", REG_SZ, "caf\xe9"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ERROR_SUCCESS, m_store.SetValue(m_key, c.name, c.type, c.data)) << c.name;
    // No case uses type 0, so a match below can only come from the query.
    uint32_t type = 0;
    std::string data;
    ASSERT_EQ(ERROR_SUCCESS, m_store.QueryValue(m_key, c.name, type, data)) << c.name;
    EXPECT_EQ(c.type, type) << c.name;
    EXPECT_EQ(c.data, data) << c.name;
  }
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFound) {
  RegKeyHandle key;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, m_store.OpenKey(HKEY_CURRENT_USER, m_strPath + "\\none", KEY_READ, key));
  // Both outputs start with something other than zero and empty, so the checks below show that a
  // failed query clears them.
  uint32_t type = 7;
  std::string data = "x";
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, m_store.QueryValue(m_key, "none", type, data));
  EXPECT_EQ(0u, type);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, m_store.DeleteValue(m_key, "none"));
}

TEST_F(RegistryTest, ReadOnlyHandleRefusesChanges) {
  RegKeyHandle reader;
  ASSERT_EQ(ERROR_SUCCESS, m_store.OpenKey(HKEY_CURRENT_USER, m_strPath, KEY_READ, reader));
  // The rights belong to the handle, not to the key: m_key still has full access to the same key.
  // As this write is refused, "v" never exists, yet the deletion below reports denied access and
  // not a missing value.
  EXPECT_EQ(ERROR_ACCESS_DENIED, m_store.SetValue(reader, "v", REG_SZ, "x"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, m_store.DeleteValue(reader, "v"));
}

TEST_F(RegistryTest, UpdateValueChangesInOneStepOrNotAtAll) {
  // An absent value counts as 0. Only the lowest byte is read and raised, then three zero bytes
  // fill up the DWORD, so two calls store 01 00 00 00 and then 02 00 00 00.
  auto increment = [](bool bExists, uint32_t& type, std::string& data) {
    const unsigned char n = bExists ? static_cast<unsigned char>(data[0]) : 0;
    type = REG_DWORD;
    data = std::string(1, static_cast<char>(n + 1)) + std::string(3, '\0');
    return true;
  };
  ASSERT_EQ(ERROR_SUCCESS, m_store.UpdateValue(m_key, "count", increment));
  ASSERT_EQ(ERROR_SUCCESS, m_store.UpdateValue(m_key, "count", increment));
  // A callback that returns false stops the write, and the query below still finds 2.
  EXPECT_EQ(ERROR_CANTWRITE,
            m_store.UpdateValue(m_key, "count", [](bool, uint32_t&, std::string&) { return false; }));
  uint32_t type = 0;
  std::string data;
  ASSERT_EQ(ERROR_SUCCESS, m_store.QueryValue(m_key, "count", type, data));
  EXPECT_EQ(std::string("\x02\x00\x00\x00", 4), data);
}

TEST_F(RegistryTest, EnumerationAndDeletion) {
  RegKeyHandle child;
  // One call creates both levels, and the handle it gives is the grandchild's. Enumerating m_key
  // still finds just "child", its direct subkey.
  ASSERT_EQ(ERROR_SUCCESS, m_store.CreateKey(HKEY_CURRENT_USER, m_strPath + "\\child\\grandchild",
                                             KEY_ALL_ACCESS, child));
  ASSERT_EQ(ERROR_SUCCESS, m_store.SetValue(m_key, "v", REG_SZ, "x"));
  std::string name;
  ASSERT_EQ(ERROR_SUCCESS, m_store.EnumKey(m_key, 0, name));
  EXPECT_EQ("child", name);
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, m_store.EnumKey(m_key, 1, name));
  ASSERT_EQ(ERROR_SUCCESS, m_store.EnumValue(m_key, 0, name));
  EXPECT_EQ("v", name);
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, m_store.EnumValue(m_key, 1, name));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, m_store.DeleteKey(m_key, ""));
  // Only failure is required here, not a particular error code. The two deletions below then
  // succeed because they go from the deepest key upwards.
  EXPECT_NE(ERROR_SUCCESS, m_store.DeleteKey(m_key, "child")) << "a key with subkeys stays";
  EXPECT_EQ(ERROR_SUCCESS, m_store.DeleteKey(m_key, "child\\grandchild"));
  EXPECT_EQ(ERROR_SUCCESS, m_store.DeleteKey(m_key, "child"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, m_store.DeleteKey(m_key, "child"));
}

}  // namespace
}  // namespace qab
