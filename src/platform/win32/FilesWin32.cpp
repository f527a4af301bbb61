// Files, folders and mappings on the system's own calls. An open's lock is its sharing mode: an
// exclusive open shares nothing, a shared open lets others read, so the system itself refuses an
// open or delete that conflicts. Opens never follow a reparse point (a symbolic link) and take
// only disk files.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>

#undef DeleteFile
#undef CreateDirectory

#include "platform/Files.h"

namespace qab {
namespace {

HANDLE ToHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }
intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

// True when an entry exists at path, with its attributes.
bool ReadAttributes(const std::string& path, DWORD& attributes) {
  attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES;
}

bool IsPlainFileAttributes(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Opens path and keeps the handle only when it is a plain disk file (not a folder, a reparse
// point, a pipe or a device).
bool OpenPlain(const std::string& path, DWORD access, DWORD share, DWORD disposition,
               DWORD flags, HANDLE& out) {
  out = INVALID_HANDLE_VALUE;
  if (path.empty()) return false;
  HANDLE handle = CreateFileA(path.c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      !IsPlainFileAttributes(info.dwFileAttributes)) {
    CloseHandle(handle);
    return false;
  }
  out = handle;
  return true;
}

bool SetPosition(HANDLE handle, int64_t position) {
  LARGE_INTEGER distance;
  distance.QuadPart = position;
  return SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN) != 0;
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
  if (m_hFile >= 0) CloseHandle(ToHandle(m_hFile));
  m_hFile = -1;
}

int64_t File::Read(void* buffer, int64_t n) {
  if (m_hFile < 0 || n < 0) return -1;
  // One call reads at most what a DWORD counts.
  const DWORD part = static_cast<DWORD>(std::min<int64_t>(n, 0x7FFFFFFF));
  DWORD got = 0;
  if (!ReadFile(ToHandle(m_hFile), buffer, part, &got, nullptr)) return -1;
  return got;
}

int64_t File::Size() const {
  LARGE_INTEGER size;
  if (m_hFile < 0 || !GetFileSizeEx(ToHandle(m_hFile), &size)) return -1;
  return size.QuadPart;
}

// The position stays where it was, as with ftruncate.
bool File::SetEndOfFile(int64_t n) {
  if (m_hFile < 0 || n < 0) return false;
  HANDLE handle = ToHandle(m_hFile);
  LARGE_INTEGER zero, current;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(handle, zero, &current, FILE_CURRENT)) return false;
  const bool bDone = SetPosition(handle, n) && ::SetEndOfFile(handle) != 0;
  SetPosition(handle, current.QuadPart);
  return bDone;
}

// The file is cut only once the exclusive open holds it, so a file held elsewhere keeps its bytes.
bool CreateFileExclusive(const std::string& path, bool bSequentialScan, File& file) {
  file.Close();
  DWORD attributes;
  if (ReadAttributes(path, attributes) &&
      (!IsPlainFileAttributes(attributes) || (attributes & FILE_ATTRIBUTE_READONLY) != 0))
    return false;
  HANDLE handle;
  if (!OpenPlain(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS,
                 bSequentialScan ? FILE_FLAG_SEQUENTIAL_SCAN : 0, handle))
    return false;
  if (!SetPosition(handle, 0) || !::SetEndOfFile(handle)) {
    CloseHandle(handle);
    return false;
  }
  file.m_hFile = FromHandle(handle);
  return true;
}

bool OpenFileExclusive(const std::string& path, bool bSequentialScan, File& file) {
  file.Close();
  HANDLE handle;
  if (!OpenPlain(path, GENERIC_READ, 0, OPEN_EXISTING,
                 bSequentialScan ? FILE_FLAG_SEQUENTIAL_SCAN : 0, handle))
    return false;
  file.m_hFile = FromHandle(handle);
  return true;
}

bool OpenFileShared(const std::string& path, File& file) {
  file.Close();
  HANDLE handle;
  if (!OpenPlain(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, handle))
    return false;
  file.m_hFile = FromHandle(handle);
  return true;
}

bool OpenOrCreateFileExclusive(const std::string& path, File& file) {
  file.Close();
  HANDLE handle;
  if (!OpenPlain(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, 0, handle))
    return false;
  file.m_hFile = FromHandle(handle);
  return true;
}

// DeleteFileA removes a symbolic link itself; the system refuses a file that is open anywhere
// without delete sharing, which no open here grants.
bool DeleteFile(const std::string& path) {
  DWORD attributes;
  if (!ReadAttributes(path, attributes)) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return false;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
  return DeleteFileA(path.c_str()) != 0;
}

bool ReplaceFileWith(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool SetFileReadOnly(const std::string& path, bool bReadOnly) {
  DWORD attributes;
  if (!ReadAttributes(path, attributes) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return false;
  const DWORD changed = bReadOnly ? attributes | FILE_ATTRIBUTE_READONLY
                                  : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  return SetFileAttributesA(path.c_str(), changed) != 0;
}

bool IsFileReadOnly(const std::string& path) {
  DWORD attributes;
  return ReadAttributes(path, attributes) && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool PathExists(const std::string& path) {
  DWORD attributes;
  return !path.empty() && ReadAttributes(path, attributes);
}

bool FindFiles(const std::string& pattern, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    const std::string name = data.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &data));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return !names.empty();
}

const char* const PATH_SEPARATORS = "\\/";

bool CreateDirectory(const std::string& path) {
  return !path.empty() && CreateDirectoryA(path.c_str(), nullptr) != 0;
}

FileMapping::~FileMapping() { Unmap(); }

// A writable view first grows the file to size, so that every page of the view is backed by the
// file; a read view may not reach past the end.
bool FileMapping::Map(File& file, size_t size, bool bWritable) {
  Unmap();
  if (!file.IsOpen() || size == 0) return false;
  const int64_t fileSize = file.Size();
  if (fileSize < 0) return false;
  if (static_cast<uint64_t>(fileSize) < size) {
    if (!bWritable || !file.SetEndOfFile(static_cast<int64_t>(size))) return false;
  }
  const uint64_t mappedSize = size;
  HANDLE mapping = CreateFileMappingA(ToHandle(file.m_hFile), nullptr,
                                      bWritable ? PAGE_READWRITE : PAGE_READONLY,
                                      static_cast<DWORD>(mappedSize >> 32),
                                      static_cast<DWORD>(mappedSize & 0xFFFFFFFFu), nullptr);
  if (mapping == nullptr) return false;
  void* p = MapViewOfFile(mapping, bWritable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, size);
  // The view keeps the mapping object alive.
  CloseHandle(mapping);
  if (p == nullptr) return false;
  m_pData = static_cast<unsigned char*>(p);
  m_nSize = size;
  return true;
}

void FileMapping::Unmap() {
  if (m_pData != nullptr) UnmapViewOfFile(m_pData);
  m_pData = nullptr;
  m_nSize = 0;
}

}  // namespace qab
