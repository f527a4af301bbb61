// qaddbook reg: query, add, delete and export keys and values of the settings store, through the
// same store code (and lock) the module uses.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/Commands.h"
#include "platform/Registry.h"
#include "registry/RegistryKey.h"

namespace qab {
namespace {

// Returns 2 for every bad command line, while Fail returns 1 for an operation the store refuses,
// so a script can tell the two apart.
int Usage(const std::string& problem) {
  UsageError("reg", problem);
  std::fputs(
      "KEY begins with HKLM, HKCU, HKCR or HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, "
      "HKEY_CLASSES_ROOT\n",
      stderr);
  return 2;
}

// Folds only the ASCII letters a to z, so the result does not depend on the locale and bytes from
// 0x80 up must match exactly. Both texts must end together: "HKLM" matches "hklm" but not "HKLMX".
bool EqualNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// The sizes are compared first because EqualNoCase reads b as a C string and stops at its first
// zero byte. Without this, "a" would match a three-byte name made of "a", a zero byte and "b".
bool HiveNamesMatch(const std::string& a, const std::string& b) {
  return a.size() == b.size() && EqualNoCase(a, b.c_str());
}

struct RootName {
  const char* shortName;
  const char* longName;
  RegRoot root;
};
// ParseKey accepts either spelling in any letter case. A root that is not in this table is refused
// there, before the store is touched.
const RootName kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
};

// KEY as root and path; the display name uses the root's long name.
bool ParseKey(const std::string& text, RegRoot& root, std::string& path, std::string& display) {
  // With no backslash, find gives npos: the whole text is then the root and the path stays empty.
  // One trailing backslash is dropped, so "hkcu\Software\Foo\" gives the path "Software\Foo" and
  // the display name "HKEY_CURRENT_USER\Software\Foo".
  size_t slash = text.find('\\');
  const std::string rootText = text.substr(0, slash);
  path = slash == std::string::npos ? "" : text.substr(slash + 1);
  if (!path.empty() && path.back() == '\\') path.pop_back();
  for (const RootName& name : kRoots) {
    if (EqualNoCase(rootText, name.shortName) || EqualNoCase(rootText, name.longName)) {
      root = name.root;
      display = name.longName;
      if (!path.empty()) display += "\\" + path;
      return true;
    }
  }
  return false;
}

// The options after KEY. The bHas flags record that an option was given, which the value alone
// cannot show: an empty strName with bHasName set means the default value, without it no value was
// named at all. ParseOptions also uses them to refuse repeats.
struct Arguments {
  std::string strKey;
  bool bHasName = false;  // /v NAME or /ve (an empty name)
  std::string strName;
  bool bHasType = false;
  // Without /t a value is written as text.
  uint32_t dwType = REG_SZ;
  bool bHasData = false;
  std::string strData;
};

// Reads the options after KEY; only those in `allowed` ("v", "t", "d", "f") are accepted.
bool ParseOptions(int argc, char** argv, int first, const std::string& allowed, Arguments& args) {
  for (int i = first; i < argc; ++i) {
    const std::string option = argv[i];
    auto allows = [&](const char* name) { return allowed.find(name) != std::string::npos; };
    if ((EqualNoCase(option, "/v") || EqualNoCase(option, "/ve")) && allows("v")) {
      // /v and /ve share this flag, so giving both, or either one twice, is refused.
      if (args.bHasName) return false;
      args.bHasName = true;
      if (EqualNoCase(option, "/v")) {
        if (++i >= argc) return false;
        args.strName = argv[i];
      }
    } else if (EqualNoCase(option, "/t") && allows("t")) {
      // The next argument is taken as it stands, even when it looks like an option: "/d /f" sets
      // the data to "/f". The index moves only if the option has not been seen before, and an
      // option at the very end without its argument fails.
      if (args.bHasType || ++i >= argc) return false;
      args.bHasType = true;
      const std::string type = argv[i];
      if (EqualNoCase(type, "REG_SZ")) {
        args.dwType = REG_SZ;
      } else if (EqualNoCase(type, "REG_DWORD")) {
        args.dwType = REG_DWORD;
      } else {
        return false;
      }
    } else if (EqualNoCase(option, "/d") && allows("d")) {
      if (args.bHasData || ++i >= argc) return false;
      args.bHasData = true;
      args.strData = argv[i];
    } else if (EqualNoCase(option, "/f") && allows("f")) {
      // Nothing is ever asked, so forcing changes nothing.
    } else {
      return false;
    }
  }
  return true;
}

// A DWORD in decimal or with a 0x prefix in hex, up to 0xFFFFFFFF.
bool ParseDword(const std::string& text, uint32_t& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  const bool bHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = text.c_str() + (bHex ? 2 : 0);
  // strtoull would skip leading white space and take a sign: the first byte must be a digit.
  if (!std::isxdigit(static_cast<unsigned char>(*digits))) return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  // The base is given explicitly, so "010" is ten and not octal. Text such as "12x" leaves end
  // before the terminator and is refused, and 4294967296 fits the 64-bit result but fails the
  // range test.
  unsigned long long value = std::strtoull(digits, &end, bHex ? 16 : 10);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// Returns null for a type without a name here, so a caller must test the result before using it,
// as PrintValue does.
const char* TypeName(uint32_t type) {
  switch (type) {
    case 0:
      return "REG_NONE";
    case 1:
      return "REG_SZ";
    case 2:
      return "REG_EXPAND_SZ";
    case 3:
      return "REG_BINARY";
    case 4:
      return "REG_DWORD";
    case 5:
      return "REG_DWORD_BIG_ENDIAN";
    case 6:
      return "REG_LINK";
    case 7:
      return "REG_MULTI_SZ";
    case 11:
      return "REG_QWORD";
    default:
      return nullptr;
  }
}

// The data as one line: texts with control bytes as \xHH, DWORDs as 0x hex, the rest as hex bytes.
std::string FormatData(uint32_t type, const std::string& data) {
  char buffer[16];
  std::string out;
  // A DWORD whose data is not exactly four bytes falls through to the hex bytes at the end.
  if (type == REG_DWORD && data.size() == 4) {
    uint32_t value = 0;
    // The bytes are stored lowest first, so the loop starts at the highest: 78 56 34 12 becomes
    // 0x12345678. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into
    // the bits above them.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[i]);
    std::snprintf(buffer, sizeof(buffer), "0x%x", static_cast<unsigned>(value));
    return buffer;
  }
  if (type == REG_SZ || type == 2) {
    // The loop variable is unsigned so that bytes from 0x80 up are not taken for control bytes.
    // They pass through unchanged, which keeps UTF-8 text readable.
    for (unsigned char c : data) {
      if (c < 0x20 || c == 0x7F) {
        std::snprintf(buffer, sizeof(buffer), "\\x%02x", c);
        out += buffer;
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    return out;
  }
  for (unsigned char c : data) {
    std::snprintf(buffer, sizeof(buffer), "%02X", c);
    out += buffer;
  }
  return out;
}

// Names go through FormatData as text, so a line break or zero byte in a name can neither split
// the line nor cut it short at %s. The temporary strings behind the c_str() calls live until
// printf returns.
void PrintValue(const std::string& name, uint32_t type, const std::string& data) {
  std::string typeText;
  if (const char* known = TypeName(type)) {
    typeText = known;
  } else {
    typeText = "REG_0x" + std::to_string(type);
  }
  std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : FormatData(REG_SZ, name).c_str(),
              typeText.c_str(), FormatData(type, data).c_str());
}

// Turns a store result into a reason on stderr and returns exit code 1. A code not listed keeps
// the general reason set first.
int Fail(const std::string& what, long result) {
  const char* reason = "the store could not be changed";
  switch (result) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_KEY_DELETED:
      reason = "it does not exist";
      break;
    case ERROR_ACCESS_DENIED:
      reason = "access is denied";
      break;
    case ERROR_BADDB:
      reason = "its hive file cannot be parsed";
      break;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_DATA:
      reason = "the name is not valid";
      break;
    default:
      break;
  }
  std::fprintf(stderr, "qaddbook reg: %s: %s\n", what.c_str(), reason);
  return 1;
}

// With a name, prints the key and that one value. Without one, prints the key, its values, then
// the full names of its direct subkeys. The key line comes out only after the open, and any named
// lookup, has succeeded, so a failure leaves standard output empty.
int Query(Registry& store, const Arguments& args, RegRoot root, const std::string& path,
          const std::string& display) {
  RegKeyHandle key;
  long result = store.OpenKey(root, path, KEY_READ, key);
  if (result != ERROR_SUCCESS) return Fail(display, result);
  uint32_t type = 0;
  std::string data;
  if (args.bHasName) {
    result = store.QueryValue(key, args.strName, type, data);
    if (result != ERROR_SUCCESS) {
      return Fail(display + (args.strName.empty() ? " (Default)" : "\\" + args.strName), result);
    }
    // Shown with its stored spelling.
    std::string stored = args.strName, name;
    // Walks the value names until the store reports no more, looking for one that differs from the
    // typed name at most in case. If none matches, the typed name is shown.
    for (uint32_t i = 0; store.EnumValue(key, i, name) == ERROR_SUCCESS; ++i) {
      if (HiveNamesMatch(name, args.strName)) stored = name;
    }
    std::printf("%s\n", display.c_str());
    PrintValue(stored, type, data);
    return 0;
  }
  std::printf("%s\n", display.c_str());
  std::string name;
  for (uint32_t i = 0; store.EnumValue(key, i, name) == ERROR_SUCCESS; ++i) {
    // A value that cannot be read is left out and the listing goes on.
    if (store.QueryValue(key, name, type, data) == ERROR_SUCCESS) PrintValue(name, type, data);
  }
  std::vector<std::string> children;
  // The subkeys are collected first so that the separating blank line is printed only when there
  // is at least one.
  for (uint32_t i = 0; store.EnumKey(key, i, name) == ERROR_SUCCESS; ++i) children.push_back(name);
  if (!children.empty()) std::printf("\n");
  for (const std::string& child : children) std::printf("%s\\%s\n", display.c_str(), child.c_str());
  return 0;
}

// Checks all arguments before CreateKey, so a bad number or a missing /v leaves the store
// unchanged.
int Add(Registry& store, const Arguments& args, RegRoot root, const std::string& path,
        const std::string& display) {
  std::string data = args.strData;
  if (args.dwType == REG_DWORD) {
    uint32_t value = 0;
    if (args.bHasData && !ParseDword(args.strData, value)) {
      return Usage("/d takes a DWORD from 0 to 0xFFFFFFFF, not " + args.strData);
    }
    // Builds the four bytes lowest first, the order FormatData reads back: 258 is 0x102 and
    // becomes 02 01 00 00. Without /d the value is still 0, so a DWORD of zero is written.
    data.assign(4, '\0');
    for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  if (!args.bHasName && (args.bHasType || args.bHasData)) return Usage("/t and /d need /v or /ve");
  RegKeyHandle key;
  long result = store.CreateKey(root, path, KEY_ALL_ACCESS, key);
  if (result != ERROR_SUCCESS) return Fail(display, result);
  // Without /v or /ve the command only has to make sure of the key itself.
  if (!args.bHasName) return 0;
  result = store.SetValue(key, args.strName, args.dwType, data);
  if (result != ERROR_SUCCESS) return Fail(display + "\\" + args.strName, result);
  return 0;
}

// With a name only that value is deleted and the key stays; without one the key goes with
// everything below it, and no question is asked.
int Delete(Registry& store, const Arguments& args, RegRoot root, const std::string& path,
           const std::string& display) {
  if (args.bHasName) {
    RegKeyHandle key;
    long result = store.OpenKey(root, path, KEY_ALL_ACCESS, key);
    if (result == ERROR_SUCCESS) result = store.DeleteValue(key, args.strName);
    if (result != ERROR_SUCCESS) {
      return Fail(display + (args.strName.empty() ? " (Default)" : "\\" + args.strName), result);
    }
    return 0;
  }
  // An empty path means the root itself. It is stopped here, before the recursive delete could
  // start on a whole hive.
  if (path.empty()) {
    std::fprintf(stderr, "qaddbook reg: a root key cannot be deleted\n");
    return 1;
  }
  long result = RegistryKey::RecursiveDeleteKey(store, root, path.c_str());
  return result == ERROR_SUCCESS ? 0 : Fail(display, result);
}

int Export(Registry& store, RegRoot root, const std::string& path, const std::string& display) {
  RegKeyHandle key;
  long result = store.OpenKey(root, path, KEY_READ, key);
  std::string text;
  if (result == ERROR_SUCCESS) result = store.ExportKey(key, text);
  if (result != ERROR_SUCCESS) return Fail(display, result);
  // Written by size rather than as a C string, so a zero byte would not end the output early.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

// Here argv[0] is the verb and argv[1] the KEY, so options start at index 2. Every branch either
// returns a usage error or sets status.
int RunRegCommand(int argc, char** argv) {
  if (argc < 1) return Usage("needs query, add, delete or export");
  const std::string verb = argv[0];
  Registry& store = GetProcessRegistry();
  Arguments args;
  RegRoot root = 0;
  std::string path, display;
  int status;
  if (EqualNoCase(verb, "export")) {
    if (argc > 2) return Usage("export takes one KEY");
    if (argc == 1) {
      // Both hives, machine first.
      status = Export(store, HKEY_LOCAL_MACHINE, "", "HKEY_LOCAL_MACHINE");
      // The second hive is exported only if the first succeeded, so the exit code reports the
      // first failure.
      if (status == 0) {
        std::printf("\n");
        status = Export(store, HKEY_CURRENT_USER, "", "HKEY_CURRENT_USER");
      }
    } else {
      if (!ParseKey(argv[1], root, path, display)) {
        return Usage("unknown root key in " + std::string(argv[1]));
      }
      status = Export(store, root, path, display);
    }
  } else {
    // The letters are the options ParseOptions accepts for the verb: /t and /d only for add, /f
    // for add and delete. Null marks an unknown verb.
    const char* allowed = EqualNoCase(verb, "query")    ? "v"
                          : EqualNoCase(verb, "add")    ? "vtdf"
                          : EqualNoCase(verb, "delete") ? "vf"
                                                        : nullptr;
    if (allowed == nullptr) return Usage("unknown verb " + verb);
    if (argc < 2) return Usage(verb + " needs a KEY");
    if (!ParseKey(argv[1], root, path, display)) {
      return Usage("unknown root key in " + std::string(argv[1]));
    }
    if (!ParseOptions(argc, argv, 2, allowed, args)) {
      return Usage("bad options for " + verb + " after KEY");
    }
    if (EqualNoCase(verb, "query")) {
      status = Query(store, args, root, path, display);
    } else if (EqualNoCase(verb, "add")) {
      status = Add(store, args, root, path, display);
    } else {
      status = Delete(store, args, root, path, display);
    }
  }
  // Output is buffered, so a full disk or closed pipe may show up only at this flush; it then
  // turns even a success into exit code 1.
  if (std::fflush(stdout) != 0) return 1;
  return status;
}

}  // namespace qab
