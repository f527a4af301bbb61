// The settings store on two text files, one per hive. Readers read the whole file (a rename
// replaces it at once, so they never see half of it); every change takes an exclusive flock on the
// side file "<hive>.lock", reads, changes, writes "<hive>.tmp", fsyncs it, renames it over the hive
// and fsyncs the folder.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/Registry.h"
#include "platform/posix/RegistryHive.h"

namespace qab {
namespace {

// Owns one file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }
  bool IsOpen() const { return m_fd >= 0; }

 private:
  int m_fd;
};

long ErrnoToResult(int err, long otherwise) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    default:
      return otherwise;
  }
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Reads the whole file; false with errno set on failure.
bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsOpen()) return false;
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd.get(), buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

const char* const kShellFoldersPath =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Names each damaged hive file once on the diagnostic output.
class DamageReport {
 public:
  explicit DamageReport(DebugOutput* pOutput) : m_pOutput(pOutput) {}
  void Report(const std::string& path, const std::string& error) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_reported.insert(path).second) return;
    }
    (m_pOutput ? *m_pOutput : GetProcessDebugOutput())
        .Write("Settings store file " + path + " cannot be parsed (" + error +
               "); it is left as it is.");
  }

 private:
  DebugOutput* m_pOutput;
  std::mutex m_mutex;
  std::set<std::string> m_reported;
};

struct HiveFile {
  std::string strPath;
  std::string strRootName;
  std::string strAppData;  // seeded into a new user hive; empty for the machine hive
  mode_t defaultMode;
  DamageReport* pReport;
};

// The hive a file that does not exist yet stands for.
void InitialHive(const HiveFile& file, Hive& hive) {
  hive.root = HiveKey();
  hive.root.strName = file.strRootName;
  if (file.strAppData.empty()) return;
  std::vector<std::string> names;
  SplitHiveKeyPath(kShellFoldersPath, names);
  HiveKey* key = &hive.root;
  for (const std::string& name : names) key = &key->AddSubkey(name);
  key->SetValue("AppData", REG_SZ, file.strAppData);
}

long LoadHive(const HiveFile& file, Hive& hive) {
  std::string text;
  if (!ReadWholeFile(file.strPath, text)) {
    if (errno == ENOENT) {
      InitialHive(file, hive);
      return ERROR_SUCCESS;
    }
    return ErrnoToResult(errno, ERROR_CANTREAD);
  }
  std::string error;
  if (!ParseHiveText(text, file.strRootName, hive, error)) {
    file.pReport->Report(file.strPath, error);
    return ERROR_BADDB;
  }
  return ERROR_SUCCESS;
}

// A file or folder the process may change. A file without any write bit counts as read-only for
// every user, the superuser too, as a read-only attribute would.
bool MayWrite(const std::string& path, bool bFolder) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if ((st.st_mode & 0222) == 0) return false;
  return access(path.c_str(), bFolder ? (W_OK | X_OK) : W_OK) == 0;
}

long CheckWritable(const HiveFile& file) {
  struct stat st;
  if (stat(file.strPath.c_str(), &st) == 0) {
    if (!MayWrite(file.strPath, false)) return ERROR_ACCESS_DENIED;
    return MayWrite(FolderOf(file.strPath), true) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  }
  // The file, and maybe folders above it, would be created: the nearest existing folder decides.
  std::string folder = FolderOf(file.strPath);
  while (stat(folder.c_str(), &st) != 0) {
    std::string parent = FolderOf(folder);
    if (parent == folder) return ERROR_ACCESS_DENIED;
    folder = parent;
  }
  return MayWrite(folder, true) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

long WriteHive(const HiveFile& file, const Hive& hive) {
  const std::string text = FormatHiveText(hive);
  const std::string tmpPath = file.strPath + ".tmp";
  mode_t mode = file.defaultMode;
  struct stat st;
  if (stat(file.strPath.c_str(), &st) == 0) mode = st.st_mode & 07777;
  FileDescriptor fd(open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.IsOpen()) return ErrnoToResult(errno, ERROR_CANTWRITE);
  bool bWritten = fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), text) && fsync(fd.get()) == 0;
  int err = errno;
  if (!bWritten || rename(tmpPath.c_str(), file.strPath.c_str()) != 0) {
    if (bWritten) err = errno;
    unlink(tmpPath.c_str());
    return ErrnoToResult(err, ERROR_CANTWRITE);
  }
  // The rename is durable only once the folder is.
  FileDescriptor folder(open(FolderOf(file.strPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.IsOpen()) fsync(folder.get());
  return ERROR_SUCCESS;
}

// Runs change on the hive under its lock; writes the hive back when change succeeds and says that
// it changed something.
template <typename Change>
long ModifyHive(const HiveFile& file, Change change) {
  long result = CheckWritable(file);
  if (result != ERROR_SUCCESS) return result;
  std::error_code ec;
  std::filesystem::create_directories(FolderOf(file.strPath), ec);
  // flock needs no write access: whoever may change the hive can lock it, whoever made the file.
  FileDescriptor lock(
      open((file.strPath + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, file.defaultMode));
  if (!lock.IsOpen()) return ErrnoToResult(errno, ERROR_CANTWRITE);
  while (flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return ERROR_CANTWRITE;
  }
  // Holding the lock, any temporary file is a killed writer's leftover.
  unlink((file.strPath + ".tmp").c_str());
  Hive hive;
  result = LoadHive(file, hive);
  if (result != ERROR_SUCCESS) return result;
  bool bChanged = false;
  result = change(hive, bChanged);
  if (result != ERROR_SUCCESS || !bChanged) return result;
  return WriteHive(file, hive);
}

// Follows names from key; nullptr when one is missing, unless bCreate (bCreated then says whether a
// key was added).
HiveKey* WalkKeys(HiveKey& key, const std::vector<std::string>& names, bool bCreate,
                  bool& bCreated) {
  HiveKey* current = &key;
  for (const std::string& name : names) {
    HiveKey* next = current->FindSubkey(name);
    if (next == nullptr) {
      if (!bCreate) return nullptr;
      next = &current->AddSubkey(name);
      bCreated = true;
    }
    current = next;
  }
  return current;
}

// True when the value exists with that type and data: setting it again would change nothing.
bool Holds(const HiveValue* value, uint32_t type, const std::string& data) {
  return value != nullptr && value->dwType == type && value->data == data;
}

class FileRegistry : public Registry {
 public:
  FileRegistry(const RegistryPaths& paths, DebugOutput* pOutput) : m_report(pOutput) {
    m_machine = HiveFile{paths.strMachineHive, "HKEY_LOCAL_MACHINE", "", 0644, &m_report};
    m_user = HiveFile{paths.strUserHive, "HKEY_CURRENT_USER", paths.strAppData, 0600, &m_report};
  }

  long OpenKey(RegRoot root, const std::string& path, uint32_t access, RegKeyHandle& out) override {
    out = RegKeyHandle();
    const HiveFile* file = nullptr;
    std::vector<std::string> names;
    size_t nFixed = 0;
    long result = Locate(root, path, file, names, nFixed);
    if (result != ERROR_SUCCESS) return result;
    Hive hive;
    if ((result = LoadHive(*file, hive)) != ERROR_SUCCESS) return result;
    // As in the system, a key that does not exist is not found, whatever access was asked for.
    if (FindKey(hive, names, nFixed) == nullptr) return ERROR_FILE_NOT_FOUND;
    if ((access & KEY_WRITE) && (result = CheckWritable(*file)) != ERROR_SUCCESS) return result;
    out = RegKeyHandle{root, path, access};
    return ERROR_SUCCESS;
  }

  long CreateKey(RegRoot root, const std::string& path, uint32_t access,
                 RegKeyHandle& out) override {
    out = RegKeyHandle();
    const HiveFile* file = nullptr;
    std::vector<std::string> names;
    size_t nFixed = 0;
    long result = Locate(root, path, file, names, nFixed);
    if (result != ERROR_SUCCESS) return result;
    result = ModifyHive(*file, [&](Hive& hive, bool& bChanged) {
      WalkKeys(hive.root, names, true, bChanged);
      return ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) return result;
    out = RegKeyHandle{root, path, access};
    return ERROR_SUCCESS;
  }

  long SetValue(const RegKeyHandle& key, const std::string& name, uint32_t type,
                const std::string& data) override {
    if (name.size() > MAX_VALUE_NAME_LENGTH) return ERROR_INVALID_PARAMETER;
    return Change(key, [&](HiveKey& found, bool& bChanged) {
      bChanged = !Holds(found.FindValue(name), type, data);
      if (bChanged) found.SetValue(name, type, data);
      return ERROR_SUCCESS;
    });
  }

  long QueryValue(const RegKeyHandle& key, const std::string& name, uint32_t& type,
                  std::string& data) override {
    type = REG_NONE;
    data.clear();
    return Read(key, [&](HiveKey& found) {
      HiveValue* value = found.FindValue(name);
      if (value == nullptr) return ERROR_FILE_NOT_FOUND;
      type = value->dwType;
      data = value->data;
      return ERROR_SUCCESS;
    });
  }

  long UpdateValue(const RegKeyHandle& key, const std::string& name,
                   const std::function<bool(bool, uint32_t&, std::string&)>& change) override {
    if (name.size() > MAX_VALUE_NAME_LENGTH) return ERROR_INVALID_PARAMETER;
    return Change(key, [&](HiveKey& found, bool& bChanged) {
      HiveValue* value = found.FindValue(name);
      uint32_t type = value ? value->dwType : REG_NONE;
      std::string data = value ? value->data : std::string();
      if (!change(value != nullptr, type, data)) return ERROR_CANTWRITE;
      bChanged = !Holds(value, type, data);
      if (bChanged) found.SetValue(name, type, data);
      return ERROR_SUCCESS;
    });
  }

  long DeleteValue(const RegKeyHandle& key, const std::string& name) override {
    return Change(key, [&](HiveKey& found, bool& bChanged) {
      if (!found.RemoveValue(name)) return ERROR_FILE_NOT_FOUND;
      bChanged = true;
      return ERROR_SUCCESS;
    });
  }

  long EnumValue(const RegKeyHandle& key, uint32_t index, std::string& name) override {
    name.clear();
    return Read(key, [&](HiveKey& found) {
      if (index >= found.values.size()) return ERROR_NO_MORE_ITEMS;
      name = found.values[index].strName;
      return ERROR_SUCCESS;
    });
  }

  long EnumKey(const RegKeyHandle& key, uint32_t index, std::string& name) override {
    name.clear();
    return Read(key, [&](HiveKey& found) {
      if (index >= found.subkeys.size()) return ERROR_NO_MORE_ITEMS;
      name = found.subkeys[index]->strName;
      return ERROR_SUCCESS;
    });
  }

  long DeleteKey(const RegKeyHandle& parent, const std::string& subkey) override {
    std::vector<std::string> names;
    if (subkey.empty()) return ERROR_INVALID_PARAMETER;
    if (!SplitHiveKeyPath(subkey, names)) return ERROR_FILE_NOT_FOUND;
    const std::string last = names.back();
    names.pop_back();
    return Change(parent, [&](HiveKey& found, bool& bChanged) {
      bool bCreated = false;
      HiveKey* holder = WalkKeys(found, names, false, bCreated);
      HiveKey* target = holder ? holder->FindSubkey(last) : nullptr;
      if (target == nullptr) return ERROR_FILE_NOT_FOUND;
      if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
      holder->RemoveSubkey(last);
      bChanged = true;
      return ERROR_SUCCESS;
    });
  }

  long ExportKey(const RegKeyHandle& key, std::string& text) override {
    text.clear();
    const HiveFile* file = nullptr;
    std::vector<std::string> names;
    size_t nFixed = 0;
    long result = Locate(key.root, key.strPath, file, names, nFixed);
    if (result != ERROR_SUCCESS) return result;
    Hive hive;
    if ((result = LoadHive(*file, hive)) != ERROR_SUCCESS) return result;
    if (names.empty()) {
      text = FormatHiveText(hive);
      return ERROR_SUCCESS;
    }
    HiveKey* found = FindKey(hive, names, nFixed);
    if (found == nullptr) return ERROR_KEY_DELETED;
    std::string path = hive.root.strName;
    for (const std::string& name : names) path += "\\" + name;
    text = FormatHiveKey(*found, path);
    return ERROR_SUCCESS;
  }

 private:
  // The hive file of a real root and the names of the key's path from the hive's root; nFixed is
  // how many of them lead to the root itself (HKEY_CLASSES_ROOT lies below the machine hive's
  // root and exists even when no file holds it yet).
  long Locate(RegRoot root, const std::string& path, const HiveFile*& file,
              std::vector<std::string>& names, size_t& nFixed) const {
    std::vector<std::string> below;
    if (!SplitHiveKeyPath(path, below)) return ERROR_INVALID_PARAMETER;
    names.clear();
    nFixed = 0;
    if (root == HKEY_LOCAL_MACHINE) {
      file = &m_machine;
    } else if (root == HKEY_CURRENT_USER) {
      file = &m_user;
    } else if (root == HKEY_CLASSES_ROOT) {
      file = &m_machine;
      names = {"SOFTWARE", "Classes"};
      nFixed = names.size();
    } else {
      return ERROR_INVALID_HANDLE;
    }
    if (names.size() + below.size() > MAX_KEY_DEPTH) return ERROR_INVALID_PARAMETER;
    names.insert(names.end(), below.begin(), below.end());
    return ERROR_SUCCESS;
  }

  // The key, or nullptr; the fixed names of a root are created on the way.
  static HiveKey* FindKey(Hive& hive, const std::vector<std::string>& names, size_t nFixed) {
    bool bCreated = false;
    std::vector<std::string> fixed(names.begin(), names.begin() + nFixed);
    std::vector<std::string> rest(names.begin() + nFixed, names.end());
    return WalkKeys(*WalkKeys(hive.root, fixed, true, bCreated), rest, false, bCreated);
  }

  template <typename Reader>
  long Read(const RegKeyHandle& key, Reader reader) const {
    const HiveFile* file = nullptr;
    std::vector<std::string> names;
    size_t nFixed = 0;
    long result = Locate(key.root, key.strPath, file, names, nFixed);
    if (result != ERROR_SUCCESS) return result;
    if ((key.dwAccess & KEY_READ) == 0) return ERROR_ACCESS_DENIED;
    Hive hive;
    if ((result = LoadHive(*file, hive)) != ERROR_SUCCESS) return result;
    HiveKey* found = FindKey(hive, names, nFixed);
    if (found == nullptr) return ERROR_KEY_DELETED;
    return reader(*found);
  }

  template <typename Changer>
  long Change(const RegKeyHandle& key, Changer changer) {
    const HiveFile* file = nullptr;
    std::vector<std::string> names;
    size_t nFixed = 0;
    long result = Locate(key.root, key.strPath, file, names, nFixed);
    if (result != ERROR_SUCCESS) return result;
    if ((key.dwAccess & KEY_WRITE) == 0) return ERROR_ACCESS_DENIED;
    return ModifyHive(*file, [&](Hive& hive, bool& bChanged) {
      HiveKey* found = FindKey(hive, names, nFixed);
      if (found == nullptr) return ERROR_KEY_DELETED;
      return changer(*found, bChanged);
    });
  }

  DamageReport m_report;
  HiveFile m_machine;
  HiveFile m_user;
};

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  struct passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "";
}

// An XDG folder variable counts only when it holds an absolute path.
std::string XdgFolder(const char* variable, const char* fallbackBelowHome) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  std::string home = HomeFolder();
  return home.empty() ? "" : home + "/" + fallbackBelowHome;
}

}  // namespace

RegistryPaths GetDefaultRegistryPaths() {
  RegistryPaths paths;
  const char* folder = std::getenv("QADDBOOK_REGISTRY");
  if (folder != nullptr && folder[0] != '\0') {
    paths.strMachineHive = std::string(folder) + "/machine.reg";
    paths.strUserHive = std::string(folder) + "/user.reg";
  } else {
    paths.strMachineHive = "/var/lib/qaddbook/machine.reg";
    std::string config = XdgFolder("XDG_CONFIG_HOME", ".config");
    paths.strUserHive = (config.empty() ? std::string(".") : config) + "/qaddbook/user.reg";
  }
  paths.strAppData = XdgFolder("XDG_DATA_HOME", ".local/share");
  return paths;
}

std::unique_ptr<Registry> NewFileRegistry(const RegistryPaths& paths, DebugOutput* pOutput) {
  return std::make_unique<FileRegistry>(paths, pOutput);
}

Registry& GetProcessRegistry() {
  static const std::unique_ptr<Registry> registry = NewFileRegistry(GetDefaultRegistryPaths());
  return *registry;
}

}  // namespace qab
