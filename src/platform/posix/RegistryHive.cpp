// The in-memory hive and its text form, without any file access.
#include "platform/posix/RegistryHive.h"

#include <cstdio>

#include "platform/Registry.h"

namespace qab {
namespace {

// Holds a registry hive in memory as a tree of keys and converts it to and from a line-based text.
// A key keeps its subkeys and values in the order they were added, and beside each list an index
// from the small-letter name to the position. Lookups go through the index, so list and index must
// change together. ParseHiveText fills the tree line by line through AddSubkey and AddValue, and
// the Format functions write it out with escapes the parser understands. Names match without
// regard to ASCII case, but an entry keeps its first spelling.
unsigned char AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// The form names are indexed by: ASCII letters in small case.
std::string HiveNameKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
  return key;
}

bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "HKEY_LOCAL_MACHINE" -> "HKLM": the initials of the words after "HKEY_".
std::string ShortRootName(const std::string& rootName) {
  const std::string prefix = "HKEY_";
  if (rootName.compare(0, prefix.size(), prefix) != 0) return rootName;
  std::string out = "HK";
  bool bWordStart = true;
  for (size_t i = prefix.size(); i < rootName.size(); ++i) {
    if (rootName[i] == '_') {
      bWordStart = true;
    } else if (bWordStart) {
      out.push_back(rootName[i]);
      bWordStart = false;
    }
  }
  return out;
}

void AppendQuoted(const std::string& text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (IsControlByte(c)) {
      // A raw line feed would cut the text in two, because ParseHiveText splits at line feeds
      // before it looks at quotes. It is written as \x0a instead.
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

void AppendValue(const HiveValue& value, std::string& out) {
  if (value.strName.empty()) {
    out.push_back('@');
  } else {
    AppendQuoted(value.strName, out);
  }
  out.push_back('=');
  char buffer[32];
  if (value.dwType == REG_SZ) {
    AppendQuoted(value.data, out);
  } else if (value.dwType == REG_DWORD && value.data.size() == 4) {
    uint32_t number = 0;
    // The data holds the low byte first, so it is read from the end: the bytes 2a 01 00 00 give
    // 0x12a and the text dword:0000012a.
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.data[i]);
    std::snprintf(buffer, sizeof(buffer), "dword:%08x", static_cast<unsigned>(number));
    out += buffer;
  } else {
    // A REG_DWORD that is not 4 bytes long also comes here, since the dword form could not keep
    // its length: the bytes 01 02 become hex(4):01,02.
    std::snprintf(buffer, sizeof(buffer), "hex(%x):", static_cast<unsigned>(value.dwType));
    out += buffer;
    for (size_t i = 0; i < value.data.size(); ++i) {
      std::snprintf(buffer, sizeof(buffer), i ? ",%02x" : "%02x",
                    static_cast<unsigned char>(value.data[i]));
      out += buffer;
    }
  }
  out.push_back('\n');
}

void AppendKey(const HiveKey& key, const std::string& path, std::string& out) {
  // A key with subkeys but no values gets no section, because the parser creates it again from the
  // paths of its subkeys. A key with neither needs one, or it would be lost on reading.
  if (!key.values.empty() || key.subkeys.empty()) {
    if (!out.empty()) out.push_back('\n');
    out += "[" + path + "]\n";
    for (const HiveValue& value : key.values) AppendValue(value, out);
  }
  for (const auto& child : key.subkeys) AppendKey(*child, path + "\\" + child->strName, out);
}

// Reads a quoted text starting at line[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(const std::string& line, size_t& pos, std::string& out, std::string& error) {
  ++pos;
  while (pos < line.size()) {
    char c = line[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (pos >= line.size()) break;
    char e = line[pos++];
    switch (e) {
      case '\\':
      case '"':
        out.push_back(e);
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case '0':
        out.push_back('\0');
        break;
      case 'x': {
        // Exactly two digits are taken, so \x412 is the letter A followed by the digit 2. Each
        // position is tested first because the line may end inside the escape.
        int high = pos < line.size() ? HexDigit(line[pos]) : -1;
        int low = pos + 1 < line.size() ? HexDigit(line[pos + 1]) : -1;
        if (high < 0 || low < 0) {
          error = "\\x needs two hex digits";
          return false;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        pos += 2;
        break;
      }
      default:
        error = std::string("unknown escape \\") + e;
        return false;
    }
  }
  error = "missing closing quote";
  return false;
}

void SkipBlanks(const std::string& line, size_t& pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
}

// Reads up to maxDigits hex digits (at least one) as a number.
bool ReadHexNumber(const std::string& line, size_t& pos, size_t maxDigits, uint32_t& out) {
  size_t start = pos;
  out = 0;
  while (pos < line.size() && pos - start < maxDigits && HexDigit(line[pos]) >= 0) {
    out = (out << 4) | static_cast<uint32_t>(HexDigit(line[pos]));
    ++pos;
  }
  // A digit beyond maxDigits is an error and not a place to split: with 8 allowed, 123456789 is
  // refused. pos has moved even when the result is false.
  return pos > start && (pos >= line.size() || HexDigit(line[pos]) < 0);
}

bool ParseValueData(const std::string& line, size_t& pos, HiveValue& value, std::string& error) {
  if (pos < line.size() && line[pos] == '"') {
    value.dwType = REG_SZ;
    return ReadQuoted(line, pos, value.data, error);
  }
  // pos may equal line.size() here, and compare then sees an empty text that does not match. A
  // larger pos would make it throw.
  if (line.compare(pos, 6, "dword:") == 0) {
    pos += 6;
    uint32_t number = 0;
    if (!ReadHexNumber(line, pos, 8, number)) {
      error = "dword needs 1 to 8 hex digits";
      return false;
    }
    value.dwType = REG_DWORD;
    // The shifts store the low byte first whatever the machine's own order: 0x12a becomes 2a 01 00
    // 00, the layout AppendValue reads.
    for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
    return true;
  }
  if (line.compare(pos, 3, "hex") != 0) {
    error = "unknown value data";
    return false;
  }
  pos += 3;
  value.dwType = REG_BINARY;
  if (pos < line.size() && line[pos] == '(') {
    ++pos;
    if (!ReadHexNumber(line, pos, 8, value.dwType) || pos >= line.size() || line[pos] != ')') {
      error = "hex(TYPE) needs a hex type";
      return false;
    }
    ++pos;
  }
  if (pos >= line.size() || line[pos] != ':') {
    error = "hex data needs ':'";
    return false;
  }
  ++pos;
  bool bFirst = true;
  // The list may be empty, so "hex:" alone gives data of no bytes. After a comma a byte must
  // follow: "hex:01," fails because ReadHexNumber finds no digit.
  while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') {
    if (!bFirst) {
      if (line[pos] != ',') {
        error = "hex bytes are separated by ','";
        return false;
      }
      ++pos;
    }
    uint32_t byte = 0;
    const size_t byteStart = pos;
    if (!ReadHexNumber(line, pos, 2, byte) || pos - byteStart != 2) {
      error = "hex bytes need two hex digits";
      return false;
    }
    value.data.push_back(static_cast<char>(byte));
    bFirst = false;
  }
  return true;
}

}  // namespace

bool HiveNamesEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(static_cast<unsigned char>(a[i])) !=
        AsciiLower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

HiveKey* HiveKey::FindSubkey(const std::string& name) const {
  auto it = subkeyIndex.find(HiveNameKey(name));
  // Subkeys are held by pointer, so a key returned here stays in place when others are added. It
  // is gone once RemoveSubkey drops it or a key above it.
  return it == subkeyIndex.end() ? nullptr : subkeys[it->second].get();
}

HiveValue* HiveKey::FindValue(const std::string& name) {
  auto it = valueIndex.find(HiveNameKey(name));
  // This points into the list of values itself, so adding or removing a value can leave the
  // pointer invalid.
  return it == valueIndex.end() ? nullptr : &values[it->second];
}

HiveKey& HiveKey::AddSubkey(const std::string& name) {
  if (HiveKey* existing = FindSubkey(name)) return *existing;
  subkeyIndex.emplace(HiveNameKey(name), subkeys.size());
  subkeys.push_back(std::make_unique<HiveKey>());
  subkeys.back()->strName = name;
  return *subkeys.back();
}

void HiveKey::SetValue(const std::string& name, uint32_t type, const std::string& data) {
  if (HiveValue* existing = FindValue(name)) {
    existing->dwType = type;
    existing->data = data;
    return;
  }
  AddValue(HiveValue{name, type, data});
}

bool HiveKey::AddValue(HiveValue value) {
  // emplace inserts nothing when the name is already there, so a duplicate is refused before
  // either the index or the list has changed.
  if (!valueIndex.emplace(HiveNameKey(value.strName), values.size()).second) return false;
  values.push_back(std::move(value));
  return true;
}

bool HiveKey::RemoveValue(const std::string& name) {
  auto it = valueIndex.find(HiveNameKey(name));
  if (it == valueIndex.end()) return false;
  const size_t position = it->second;
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(position));
  valueIndex.erase(it);
  // The values behind the gap have moved up by one. With a, b and c at 0, 1 and 2, removing b puts
  // c at 1, so its entry must drop from 2 to 1.
  for (auto& entry : valueIndex) {
    if (entry.second > position) --entry.second;
  }
  return true;
}

bool HiveKey::RemoveSubkey(const std::string& name) {
  auto it = subkeyIndex.find(HiveNameKey(name));
  if (it == subkeyIndex.end()) return false;
  const size_t position = it->second;
  // Erasing the pointer destroys the key with its whole subtree; the positions behind it are then
  // corrected as in RemoveValue.
  subkeys.erase(subkeys.begin() + static_cast<std::ptrdiff_t>(position));
  subkeyIndex.erase(it);
  for (auto& entry : subkeyIndex) {
    if (entry.second > position) --entry.second;
  }
  return true;
}

bool IsValidHiveKeyName(const std::string& name) {
  if (name.empty() || name.size() > MAX_KEY_NAME_LENGTH) return false;
  for (unsigned char c : name) {
    // A backslash separates the names in a path, and a line feed would break the section line,
    // where names stand without escapes.
    if (c == '\\' || IsControlByte(c)) return false;
  }
  return true;
}

bool SplitHiveKeyPath(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string name =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty name is invalid, so a doubled, leading or trailing backslash refuses the whole
    // path. The depth is tested before adding, so names never holds more than MAX_KEY_DEPTH
    // entries.
    if (!IsValidHiveKeyName(name) || names.size() >= MAX_KEY_DEPTH) {
      names.clear();
      return false;
    }
    names.push_back(std::move(name));
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool ParseHiveText(const std::string& text, const std::string& rootName, Hive& out,
                   std::string& error) {
  out.root = HiveKey();
  out.root.strName = rootName;
  error.clear();
  const std::string shortName = ShortRootName(rootName);
  HiveKey* current = nullptr;
  size_t lineNumber = 0;
  size_t start = 0;
  // A failed parse leaves an empty tree with just the root's name. reason may be error itself,
  // which works because the new text is put together before it is assigned.
  auto fail = [&](const std::string& reason) {
    error = "line " + std::to_string(lineNumber) + ": " + reason;
    out.root = HiveKey();
    out.root.strName = rootName;
    return false;
  };
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t pos = 0;
    SkipBlanks(line, pos);
    if (pos == line.size()) continue;
    line.erase(0, pos);
    if (line[0] == '[') {
      // A lone '[' fails here as well, so the line below has at least two characters and size() -
      // 2 cannot wrap around.
      if (line.back() != ']') return fail("a section line ends with ']'");
      std::string path = line.substr(1, line.size() - 2);
      size_t slash = path.find('\\');
      std::string root = path.substr(0, slash);
      if (!HiveNamesEqual(root, rootName) && !HiveNamesEqual(root, shortName))
        return fail("section outside " + rootName);
      std::vector<std::string> names;
      if (slash != std::string::npos && !SplitHiveKeyPath(path.substr(slash + 1), names))
        return fail("bad key name in section");
      current = &out.root;
      // Missing parents are created on the way, and a section that appears twice goes on filling
      // the same key.
      for (const std::string& name : names) current = &current->AddSubkey(name);
      continue;
    }
    if (current == nullptr) return fail("value outside a section");
    HiveValue value;
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      pos = 0;
      if (!ReadQuoted(line, pos, value.strName, error)) return fail(error);
      if (value.strName.size() > MAX_VALUE_NAME_LENGTH) return fail("value name too long");
    } else {
      return fail("expected a section, a value or a blank line");
    }
    SkipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != '=') return fail("expected '='");
    ++pos;
    SkipBlanks(line, pos);
    if (!ParseValueData(line, pos, value, error)) return fail(error);
    SkipBlanks(line, pos);
    if (pos != line.size()) return fail("unexpected text after the value");
    // Names differing only in ASCII case count as the same, and so do @ and a quoted empty name. A
    // second one is an error, so no line silently replaces another.
    if (!current->AddValue(std::move(value))) return fail("value named twice");
  }
  return true;
}

std::string FormatHiveKey(const HiveKey& key, const std::string& path) {
  std::string out;
  AppendKey(key, path, out);
  return out;
}

std::string FormatHiveText(const Hive& hive) {
  // An empty hive is an empty file: the root section appears only with values of its own.
  std::string out;
  if (!hive.root.values.empty()) {
    out += "[" + hive.root.strName + "]\n";
    for (const HiveValue& value : hive.root.values) AppendValue(value, out);
  }
  // AppendKey puts a blank line before a section only when out already holds text, so the file
  // does not begin with one.
  for (const auto& child : hive.root.subkeys)
    AppendKey(*child, hive.root.strName + "\\" + child->strName, out);
  return out;
}

}  // namespace qab
