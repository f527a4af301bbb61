// The module on Linux: the module file is the running executable (the library is linked into it),
// a short path is the path itself, message boxes are diagnostic lines (and stderr lines), and
// delete-at-restart requests are recorded in the machine hive as the system records them.
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/DebugOutput.h"
#include "platform/Files.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "resources/VersionResource.h"

namespace qab {

const char* const SESSION_MANAGER_KEY = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char* const PENDING_RENAMES_VALUE = "PendingFileRenameOperations";

namespace {

// The prefix the system gives the paths of a rename request.
const char* const kNtPathPrefix = "\\??\\";

std::string ExecutablePath() {
  std::string buffer(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return "";
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

// path as one word of a shell command: kept when it holds only characters no shell treats
// specially, else in single quotes (a quote inside becomes '\'').
std::string ShellWord(const std::string& path) {
  bool bPlain = !path.empty();
  for (unsigned char c : path) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' ||
                    c == ':' || c == '@' || c == '%' || c == '=';
    if (!ok) bPlain = false;
  }
  if (bPlain) return path;
  std::string word = "'";
  for (char c : path) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  return word + "'";
}

// Appends one source and target pair to REG_MULTI_SZ data: strings each ending in a zero, the
// list ending in one more zero. A target to delete is an empty string, so only the list's own
// final zero is taken away; a last string that lacks its zero gets it.
std::string AppendPair(std::string data, const std::string& source, const std::string& target) {
  if (!data.empty()) {
    if (data.back() == '\0')
      data.pop_back();
    else
      data.push_back('\0');
  }
  data += source;
  data.push_back('\0');
  data += target;
  data.push_back('\0');
  data.push_back('\0');
  return data;
}

class PosixModule : public Module {
 public:
  PosixModule(const ModuleSettings& settings, Registry& store, DebugOutput& output)
      : m_settings(settings), m_store(store), m_output(output) {}

  bool GetModuleFileName(std::string& path) override {
    path = m_settings.strModulePath.empty() ? ExecutablePath() : m_settings.strModulePath;
    return !path.empty();
  }

  bool GetShortPathName(const std::string& path, std::string& shortPath) override {
    shortPath.clear();
    if (!PathExists(path)) return false;
    shortPath = path;
    return true;
  }

  bool GetSystemDirectory(std::string& path) override {
    path = m_settings.strSystemDirectory;
    return !path.empty();
  }

  bool GetWindowsDirectory(std::string& path) override {
    path = m_settings.strWindowsDirectory;
    return !path.empty();
  }

  HWND GetActiveWindow() override { return nullptr; }

  int MessageBox(HWND, const std::string& text, const std::string& caption, UINT) override {
    const std::string line = caption + ": " + text;
    m_output.Write(line);
    if (m_settings.bMessagesOnStderr) {
      const std::string out = line + "\n";
      ssize_t n = write(STDERR_FILENO, out.data(), out.size());
      (void)n;
    }
    return IDOK;
  }

  bool GetVersionEx(DWORD& platformId) override {
    platformId = 0;
    const std::string& family = m_settings.strWindowsFamily;
    if (family.empty() || family == "NT") {
      platformId = VER_PLATFORM_WIN32_NT;
    } else if (family == "95") {
      platformId = VER_PLATFORM_WIN32_WINDOWS;
    } else {
      return false;
    }
    return true;
  }

  bool MoveFileEx(const std::string& existingPath, const char* newPath, DWORD flags) override {
    if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) == 0)
      return newPath != nullptr && rename(existingPath.c_str(), newPath) == 0;
    // Systems of the Windows 95 family have no restart list in the registry.
    DWORD platformId = 0;
    if (!GetVersionEx(platformId) || platformId != VER_PLATFORM_WIN32_NT) return false;
    const std::string source = kNtPathPrefix + existingPath;
    const std::string target = newPath != nullptr ? kNtPathPrefix + std::string(newPath) : "";
    RegKeyHandle key;
    if (m_store.CreateKey(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, KEY_ALL_ACCESS, key) !=
        ERROR_SUCCESS)
      return false;
    return m_store.UpdateValue(key, PENDING_RENAMES_VALUE,
                               [&](bool bExists, uint32_t& type, std::string& data) {
                                 // A value of another type is not a list to append to.
                                 if (bExists && type != REG_MULTI_SZ) return false;
                                 type = REG_MULTI_SZ;
                                 data = AppendPair(bExists ? data : "", source, target);
                                 return true;
                               }) == ERROR_SUCCESS;
  }

  bool SendToDebugMonitor(HWND, const std::string& text) override {
    if (m_settings.strDebugMonitor.empty()) return false;
    std::call_once(m_monitorOnce,
                   [this] { m_pMonitor = NewDebugOutput(m_settings.strDebugMonitor); });
    m_pMonitor->Write(text);
    return true;
  }

  bool FormatUnregisterCommand(const std::string& shortModulePath,
                               std::string& command) override {
    command.clear();
    if (shortModulePath.empty()) return false;
    command = ShellWord(shortModulePath) + " unregister";
    return true;
  }

 private:
  const ModuleSettings m_settings;
  Registry& m_store;
  DebugOutput& m_output;
  std::once_flag m_monitorOnce;
  std::unique_ptr<DebugOutput> m_pMonitor;
};

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

ModuleSettings GetDefaultModuleSettings() {
  ModuleSettings settings;
  settings.strSystemDirectory = Environment("QADDBOOK_SYSTEM_DIR");
  if (settings.strSystemDirectory.empty()) settings.strSystemDirectory = "/usr/bin";
  settings.strWindowsDirectory = Environment("QADDBOOK_WINDOWS_DIR");
  if (settings.strWindowsDirectory.empty()) {
    // The machine-wide state lives beside the machine hive.
    const std::string hive = GetDefaultRegistryPaths().strMachineHive;
    const size_t slash = hive.rfind('/');
    settings.strWindowsDirectory = slash == std::string::npos || slash == 0
                                       ? std::string("/")
                                       : hive.substr(0, slash);
  }
  settings.strWindowsFamily = Environment("QADDBOOK_WINDOWS_FAMILY");
  settings.strDebugMonitor = Environment("QADDBOOK_DEBUG_MONITOR");
  settings.bMessagesOnStderr = !Environment("QADDBOOK_DEBUG_OUTPUT").empty();
  return settings;
}

std::unique_ptr<Module> NewModule(const ModuleSettings& settings, Registry& store,
                                  DebugOutput& output) {
  return std::make_unique<PosixModule>(settings, store, output);
}

bool FindVersionResource(const unsigned char*& data, size_t& size) {
  data = GetVersionResourceBlock(size);
  if (data != nullptr && size > 0) return true;
  data = nullptr;
  size = 0;
  return false;
}

}  // namespace qab
