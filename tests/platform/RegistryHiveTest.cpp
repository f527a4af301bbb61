// The hive text: what it accepts, what it refuses, and that every byte survives.
#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "platform/posix/RegistryHive.h"

namespace qab {
namespace {

// Exercises the text form of a registry hive in both directions. One test builds a Hive tree,
// formats it, parses the text and compares the two trees; another pins the exact output. Two
// tables then feed hand-written text to ParseHiveText, with kMachine as the root name it expects,
// and check the resulting tree or the reported error line. The last test covers how a key path is
// cut into names.
const char kMachine[] = "HKEY_LOCAL_MACHINE";

// Value names that differ only in case count as one, as the refusal of "v" beside "V" below shows,
// so the expected number comes from key.values and not from the number of SetValue calls.
TEST(RegistryHiveTest, EveryByteOfNamesAndTextsSurvivesFormatAndParse) {
  Hive hive;
  hive.root.strName = kMachine;
  HiveKey& key = hive.root.AddSubkey("SOFTWARE").AddSubkey("Bytes");
  std::string all;
  for (int c = 0; c < 256; ++c) {
    // Built with a length, so that byte 0 gives a one-byte string and not an empty one.
    const std::string one(1, static_cast<char>(c));
    all += one;
    key.SetValue("n" + one, REG_SZ, "d" + one + "d");
  }
  key.SetValue(all, REG_SZ, all);
  key.SetValue("raw", 0x2A, all);
  // The bytes are little-endian, so this is 0x8000002a, with the top bit set; the length is given
  // because the literal holds NUL bytes.
  key.SetValue("number", REG_DWORD, std::string("\x2a\0\0\x80", 4));
  key.SetValue("", REG_SZ, "\"quoted\" \\ back\\slash");

  const std::string text = FormatHiveText(hive);
  Hive parsed;
  std::string error;
  ASSERT_TRUE(ParseHiveText(text, kMachine, parsed, error)) << error;
  HiveKey* found = parsed.root.FindSubkey("SOFTWARE");
  ASSERT_NE(nullptr, found);
  found = found->FindSubkey("Bytes");
  ASSERT_NE(nullptr, found);
  ASSERT_EQ(key.values.size(), found->values.size());
  for (size_t i = 0; i < key.values.size(); ++i) {
    EXPECT_EQ(key.values[i].strName, found->values[i].strName) << i;
    EXPECT_EQ(key.values[i].dwType, found->values[i].dwType) << i;
    EXPECT_EQ(key.values[i].data, found->values[i].data) << i;
  }
  EXPECT_EQ(text, FormatHiveText(parsed));
  // One value per line: no byte of a name or text breaks a line.
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // The one extra line is the section header: SOFTWARE has a subkey and no values, so it gets no
  // section of its own.
  EXPECT_EQ(key.values.size() + 1, lines);
}

// SOFTWARE and the key below it are implied by the longer path and get no section, while Empty
// needs one or it would be lost. The four bytes 2a 00 00 00 are printed as the number 0000002a.
TEST(RegistryHiveTest, WritesTheFormsAPersonReads) {
  Hive hive;
  hive.root.strName = kMachine;
  HiveKey& key = hive.root.AddSubkey("SOFTWARE").AddSubkey("Orvane").AddSubkey("AutoComplete");
  key.SetValue("DebugLevel", REG_DWORD, std::string("\x2a\0\0\0", 4));
  key.SetValue("ABHostName", REG_SZ, "mail.example.com");
  key.SetValue("", REG_SZ, "tab\there");
  hive.root.FindSubkey("SOFTWARE")->AddSubkey("Empty");
  EXPECT_EQ(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\AutoComplete]\n"
      "\"DebugLevel\"=dword:0000002a\n"
      "\"ABHostName\"=\"mail.example.com\"\n"
      "@=\"tab\\x09here\"\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Empty]\n",
      FormatHiveText(hive));
}

TEST(RegistryHiveTest, AcceptsWhatAPersonMayWrite) {
  static const struct {
    const char* text;
    const char* name;
    uint32_t type;
    // A std::string and not a char pointer, because some expected data holds NUL bytes: dword:1
    // becomes 01 00 00 00.
    std::string data;
  } kCases[] = {
      {"[HKLM\\A]\n\"v\"=\"x\"\n", "v", REG_SZ, "x"},                     // short root name
      {"[hkey_local_machine\\A]\r\n\"v\" = dword:1\r\n", "v", REG_DWORD,  // CRLF, spaces, case
       std::string("\1\0\0\0", 4)},
      {"\n  [HKEY_LOCAL_MACHINE\\A]\n\t@=\"a\\n\\t\\0\"  \n", "", REG_SZ,
       std::string("a\n\t\0", 4)},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01,ff\n", "v", REG_BINARY, "\x01\xff"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex(7):\n", "v", 7, ""},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"w\"=\"1\"\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=\"2\"\n", "v", REG_SZ,
       "2"},  // the same key in two sections
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"caf\xe9 ]\"\n", "v", REG_SZ, "caf\xe9 ]"},
  };
  for (const auto& c : kCases) {
    Hive hive;
    std::string error;
    ASSERT_TRUE(ParseHiveText(c.text, kMachine, hive, error)) << c.text << ": " << error;
    HiveKey* key = hive.root.FindSubkey("A");
    ASSERT_NE(nullptr, key) << c.text;
    HiveValue* value = key->FindValue(c.name);
    ASSERT_NE(nullptr, value) << c.text;
    EXPECT_EQ(c.type, value->dwType) << c.text;
    EXPECT_EQ(c.data, value->data) << c.text;
    // Sections that spell the key A and a must merge, so a second subkey here would mean that case
    // was not ignored.
    EXPECT_EQ(1u, hive.root.subkeys.size()) << c.text;
  }
}

TEST(RegistryHiveTest, RefusesTextItCannotReadFaithfully) {
  static const struct {
    const char* text;
    const char* line;  // where the error is reported
  } kCases[] = {
      {"\"v\"=\"x\"\n", "line 1"},                                     // value before any section
      {"[HKEY_CURRENT_USER\\A]\n", "line 1"},                          // another hive's root
      {"[HKEY_LOCAL_MACHINE\\A\n", "line 1"},                          // unclosed section
      {"[HKEY_LOCAL_MACHINE\\A\\\\B]\n", "line 1"},                    // empty key name
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"x\n", "line 2"},              // unclosed quote
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"\\q\"\n", "line 2"},          // unknown escape
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"\\x4\"\n", "line 2"},         // short hex escape
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:123456789\n", "line 2"},  // nine digits
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:\n", "line 2"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:1,02\n", "line 2"},  // one-digit byte
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"x\" junk\n", "line 2"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"\"x\"\n", "line 2"},   // no '='
      {"[HKEY_LOCAL_MACHINE\\A]\n; a comment\n", "line 2"},  // would be lost on rewrite
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"1\"\n\"V\"=\"2\"\n", "line 3"},  // a value named twice
      {"[HKEY_LOCAL_MACHINE\\A]\n@=\"1\"\n\"\"=\"2\"\n", "line 3"},       // the default twice
  };
  for (const auto& c : kCases) {
    Hive hive;
    std::string error;
    EXPECT_FALSE(ParseHiveText(c.text, kMachine, hive, error)) << c.text;
    // The message has to start with the line number, not just contain it.
    EXPECT_EQ(0u, error.find(c.line)) << c.text << ": " << error;
    EXPECT_TRUE(hive.root.subkeys.empty()) << c.text;
  }
}

TEST(RegistryHiveTest, KeyPathsSplitIntoValidNames) {
  static const struct {
    const char* path;
    size_t count;  // 0 with ok false: refused
    bool bOk;
  } kCases[] = {
      {"", 0, true},     {"A", 1, true},       {"A\\B c\\D", 3, true}, {"A\\", 0, false},
      {"\\A", 0, false}, {"A\\\\B", 0, false}, {"A\nB", 0, false},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> names;
    EXPECT_EQ(c.bOk, SplitHiveKeyPath(c.path, names)) << c.path;
    // A refused path yields no names at all: for A, two backslashes and B the count is 0, not 1.
    EXPECT_EQ(c.count, names.size()) << c.path;
  }
  std::vector<std::string> names;
  EXPECT_TRUE(SplitHiveKeyPath(std::string(255, 'k'), names));
  EXPECT_FALSE(SplitHiveKeyPath(std::string(256, 'k'), names));
  // Starts with one name and adds 512, which makes 513, one more than the deepest path allowed.
  std::string deep = "k";
  for (int i = 1; i < 513; ++i) deep += "\\k";
  EXPECT_FALSE(SplitHiveKeyPath(deep, names));
}

}  // namespace
}  // namespace qab
