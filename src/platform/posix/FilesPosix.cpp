// Files on POSIX: "without sharing" is an exclusive flock taken without waiting, "letting others
// read" a shared one; the read-only mark is the absence of every write bit; mappings are mmap.
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/Files.h"
#include "platform/Registry.h"

namespace qab {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

int OpenNoInterrupt(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// True when fd still is the file that path names. A file deleted or replaced between our open and
// our lock is not the one path names any more, and writing it would be lost.
bool StillAtPath(int fd, const char* path) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

bool IsRegularFile(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Opens path with flags and takes the lock without waiting. -1 when the file cannot be opened, is
// not a plain file, or is locked elsewhere. A symbolic link as the last part of path is not
// followed (writing through it would change its target), and the open does not wait: a FIFO would
// block it until a writer came. Blocking is restored once the file is known to be a plain file.
int OpenLocked(const char* path, int flags, int lock, mode_t mode = 0) {
  int fd = OpenNoInterrupt(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  const int status = ::fcntl(fd, F_GETFL);
  if (!IsRegularFile(fd) || status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
      ::flock(fd, lock | LOCK_NB) != 0 || !StillAtPath(fd, path)) {
    // Keep the reason of the first failure for the caller (EEXIST, ELOOP, EACCES).
    const int saved = errno;
    CloseQuietly(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

void HintSequential(int fd, bool bSequentialScan) {
  if (bSequentialScan) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// The pattern glob is given for a search: as in the system's search, only "*" and "?" of the
// last part are wildcards; every other character, "[" and "\\" included, stands for itself.
std::string GlobPattern(const std::string& pattern) {
  const size_t slash = pattern.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string escaped;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const bool special = c == '*' || c == '?' || c == '[' || c == '\\';
    if (special && !(i >= nameStart && (c == '*' || c == '?'))) escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : m_hFile(other.m_hFile) { other.m_hFile = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    m_hFile = other.m_hFile;
    other.m_hFile = -1;
  }
  return *this;
}

void File::Close() {
  // Closing the last descriptor releases the flock.
  CloseQuietly(m_hFile);
  m_hFile = -1;
}

int64_t File::Read(void* buffer, int64_t n) {
  if (m_hFile < 0 || n < 0) return -1;
  ssize_t got;
  do {
    got = ::read(m_hFile, buffer, static_cast<size_t>(n));
  } while (got < 0 && errno == EINTR);
  return got;
}

int64_t File::Size() const {
  struct stat st;
  if (m_hFile < 0 || ::fstat(m_hFile, &st) != 0) return -1;
  return st.st_size;
}

bool File::SetEndOfFile(int64_t n) {
  if (m_hFile < 0 || n < 0) return false;
  int rc;
  do {
    rc = ::ftruncate(m_hFile, n);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool CreateFileExclusive(const std::string& path, bool bSequentialScan, File& file) {
  file.Close();
  const char* p = path.c_str();
  // A new file is made with O_EXCL; an existing one is opened without O_TRUNC, so that it is cut
  // only once we hold its lock, and refused when it is read-only: the superuser could otherwise
  // write it, which the read-only mark forbids.
  int fd = OpenLocked(p, O_RDWR | O_CREAT | O_EXCL, LOCK_EX, S_IRUSR | S_IWUSR);
  if (fd < 0 && errno == EEXIST) {
    fd = OpenLocked(p, O_RDWR, LOCK_EX);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || (st.st_mode & kWriteBits) == 0)) {
      CloseQuietly(fd);
      fd = -1;
    }
  }
  if (fd < 0) return false;
  if (::ftruncate(fd, 0) != 0) {
    CloseQuietly(fd);
    return false;
  }
  HintSequential(fd, bSequentialScan);
  file.m_hFile = fd;
  return true;
}

bool OpenFileExclusive(const std::string& path, bool bSequentialScan, File& file) {
  file.Close();
  int fd = OpenLocked(path.c_str(), O_RDONLY, LOCK_EX);
  if (fd < 0) return false;
  HintSequential(fd, bSequentialScan);
  file.m_hFile = fd;
  return true;
}

bool OpenFileShared(const std::string& path, File& file) {
  file.Close();
  int fd = OpenLocked(path.c_str(), O_RDONLY, LOCK_SH);
  if (fd < 0) return false;
  file.m_hFile = fd;
  return true;
}

bool OpenOrCreateFileExclusive(const std::string& path, File& file) {
  file.Close();
  const char* p = path.c_str();
  int fd = OpenLocked(p, O_RDWR | O_CREAT | O_EXCL, LOCK_EX, S_IRUSR | S_IWUSR);
  if (fd < 0 && errno == EEXIST) {
    fd = OpenLocked(p, O_RDWR, LOCK_EX);
    // The read-only mark holds for the superuser too.
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || (st.st_mode & kWriteBits) == 0)) {
      CloseQuietly(fd);
      fd = -1;
    }
  }
  if (fd < 0) return false;
  file.m_hFile = fd;
  return true;
}

bool DeleteFile(const std::string& path) {
  const char* p = path.c_str();
  // A symbolic link is removed itself; its target is never opened or touched.
  struct stat link;
  if (::lstat(p, &link) == 0 && S_ISLNK(link.st_mode)) return ::unlink(p) == 0;
  // Taking the exclusive lock first makes a delete fail while the file is open elsewhere.
  int fd = OpenLocked(p, O_RDONLY, LOCK_EX);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && (st.st_mode & kWriteBits) != 0 && ::unlink(p) == 0;
  CloseQuietly(fd);
  return ok;
}

bool ReplaceFileWith(const std::string& from, const std::string& to) {
  // A read-only target stays, as the system keeps one.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (st.st_mode & kWriteBits) == 0)) {
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool SetFileReadOnly(const std::string& path, bool bReadOnly) {
  struct stat st;
  // A symbolic link has no mark of its own, and changing its target's is not ours to do.
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  // A cleared mark leaves a file its owner can read, write and so delete: a file without read
  // bits could not be opened for the delete's lock by anyone but the superuser.
  mode = bReadOnly ? (mode & ~kWriteBits) : (mode | S_IRUSR | S_IWUSR);
  return ::chmod(path.c_str(), mode) == 0;
}

bool IsFileReadOnly(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & kWriteBits) == 0;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool FindFiles(const std::string& pattern, std::vector<std::string>& names) {
  names.clear();
  glob_t found{};
  // GLOB_PERIOD is not set: like the system's search, "*" does not match names with a leading
  // dot, which only hidden files have here.
  int rc = ::glob(GlobPattern(pattern).c_str(), GLOB_NOSORT, nullptr, &found);
  if (rc == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      std::string full = found.gl_pathv[i];
      size_t slash = full.rfind('/');
      names.push_back(slash == std::string::npos ? full : full.substr(slash + 1));
    }
  }
  ::globfree(&found);
  std::sort(names.begin(), names.end());
  return !names.empty();
}

const char* const PATH_SEPARATORS = "/";

bool CreateDirectory(const std::string& path) {
  if (path.empty()) return false;
  if (::mkdir(path.c_str(), S_IRWXU) == 0) return true;
  if (errno != ENOENT) return false;
  // Only the data folder itself is made where it is missing (on a new account, or when
  // XDG_DATA_HOME names a folder not made yet), with the folders above it that are missing too.
  const std::string data = WithoutTrailingSlashes(GetDefaultRegistryPaths().strAppData);
  const std::string own = WithoutTrailingSlashes(path);
  const size_t slash = own.rfind('/');
  if (data.empty() || data[0] != '/' || slash == std::string::npos ||
      WithoutTrailingSlashes(own.substr(0, slash)) != data) {
    return false;
  }
  for (size_t at = data.find('/', 1);; at = data.find('/', at + 1)) {
    const std::string folder = data.substr(0, at);
    struct stat st;
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 &&
        (errno != EEXIST || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      return false;
    }
    if (at == std::string::npos) break;
  }
  return ::mkdir(path.c_str(), S_IRWXU) == 0;
}

FileMapping::~FileMapping() { Unmap(); }

bool FileMapping::Map(File& file, size_t size, bool bWritable) {
  Unmap();
  if (!file.IsOpen() || size == 0) return false;
  int64_t fileSize = file.Size();
  if (fileSize < 0) return false;
  // Pages past the end of the file cannot be touched, so a view must not reach past it. A
  // writable view also gets its disk space now: writing a page that the disk has no room for
  // would kill the process instead of failing here.
  if (bWritable) {
    if (::posix_fallocate(file.m_hFile, 0, static_cast<off_t>(size)) != 0) return false;
  } else if (static_cast<uint64_t>(fileSize) < size) {
    return false;
  }
  int protection = bWritable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* p = ::mmap(nullptr, size, protection, MAP_SHARED, file.m_hFile, 0);
  if (p == MAP_FAILED) return false;
  ::madvise(p, size, MADV_SEQUENTIAL);
  m_pData = static_cast<unsigned char*>(p);
  m_nSize = size;
  return true;
}

void FileMapping::Unmap() {
  if (m_pData != nullptr) ::munmap(m_pData, m_nSize);
  m_pData = nullptr;
  m_nSize = 0;
}

}  // namespace qab
