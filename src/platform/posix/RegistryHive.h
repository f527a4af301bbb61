// One hive of the settings store held in memory, and its text form: a section per key
// ("[HKEY_LOCAL_MACHINE\SOFTWARE\Orvane]"), then a line per value ("Name"="text", @="text",
// "Name"=dword:0000002a, "Name"=hex(7):61,00). Used by the file store and by its fuzz target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qab {

struct HiveValue {
  std::string strName;  // empty: the key's default value
  uint32_t dwType = 0;
  std::string data;
};

// values and subkeys are in stored order; change them only through the members below, which keep
// the name indexes (a key may hold thousands of values) in step.
struct HiveKey {
  std::string strName;
  std::vector<HiveValue> values;
  std::vector<std::unique_ptr<HiveKey>> subkeys;
  // ASCII-lowercased name -> position in values or subkeys.
  std::unordered_map<std::string, size_t> valueIndex;
  std::unordered_map<std::string, size_t> subkeyIndex;

  // The subkey or value of that name (compared without ASCII case), or nullptr.
  HiveKey* FindSubkey(const std::string& name) const;
  HiveValue* FindValue(const std::string& name);
  // The existing subkey of that name, or a new one appended.
  HiveKey& AddSubkey(const std::string& name);
  // Sets the value, replacing one of the same name in place or appending it.
  void SetValue(const std::string& name, uint32_t type, const std::string& data);
  // Appends a value; false, with nothing changed, when one of that name exists.
  bool AddValue(HiveValue value);
  bool RemoveValue(const std::string& name);
  bool RemoveSubkey(const std::string& name);
};

struct Hive {
  HiveKey root;  // its name is the hive's root name, such as "HKEY_LOCAL_MACHINE"
};

// True when the names are equal without regard to ASCII case.
bool HiveNamesEqual(const std::string& a, const std::string& b);

// True when name may be a key name: 1 to 255 bytes, no backslash and no control byte.
bool IsValidHiveKeyName(const std::string& name);

// Splits a backslash-separated key path into its names. An empty path gives no names. False when a
// name is not valid or the path is deeper than 512 keys; names is then empty.
bool SplitHiveKeyPath(const std::string& path, std::vector<std::string>& names);

// Parses a hive's text into out, whose root takes the name rootName; sections must name that root
// (or its short form, such as HKLM). Touches no file. On failure returns false, leaves out empty
// and puts the line number and the reason into error. Sections naming the same key are merged; a
// value named twice in one key is an error.
bool ParseHiveText(const std::string& text, const std::string& rootName, Hive& out,
                   std::string& error);

// The text of a key and everything below it. path names the key, from the root name on; a key is
// written as a section when it has values or no subkeys. FormatHiveText(ParseHiveText(t)) keeps
// every key, value, type and byte.
std::string FormatHiveKey(const HiveKey& key, const std::string& path);
std::string FormatHiveText(const Hive& hive);

}  // namespace qab
