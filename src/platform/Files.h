// Files, folders and file mappings as the cache uses them. An open file takes a lock on the file
// (an exclusive open shuts out every other open and delete of it, a shared open only exclusive
// ones); the lock goes when the file is closed. Opens take only plain files: a symbolic link as the
// last part of the path is not followed, and a FIFO, device or socket is refused without waiting.
// All calls are safe from any thread; one File or FileMapping object belongs to one thread at a
// time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qab {

// An open file and its lock. Closed when destroyed.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return m_hFile >= 0; }
  // Releases the lock and closes the file; nothing when it is not open.
  void Close();
  // Reads up to n bytes at the current position into buffer. The number read (0 at the end), or
  // -1 on failure or when the file is not open.
  int64_t Read(void* buffer, int64_t n);
  // The file's size in bytes, or -1 on failure.
  int64_t Size() const;
  // Cuts or grows the file to n bytes. True on success.
  bool SetEndOfFile(int64_t n);

 private:
  friend class FileMapping;
  friend bool CreateFileExclusive(const std::string&, bool, File&);
  friend bool OpenFileExclusive(const std::string&, bool, File&);
  friend bool OpenFileShared(const std::string&, File&);
  friend bool OpenOrCreateFileExclusive(const std::string&, File&);
  intptr_t m_hFile = -1;  // a descriptor, or the system handle as a number; -1 when closed
};

// Creates the file at path anew (an existing file is cut to 0 bytes) for reading and writing,
// without sharing; a new file is readable and writable by its owner only. Fails, leaving file
// closed and an existing file untouched, when the file is open elsewhere, is read-only (also for
// the superuser), is a folder, a symbolic link or anything else than a plain file, or cannot be
// created. bSequentialScan hints that the file is read
// once from start to end.
bool CreateFileExclusive(const std::string& path, bool bSequentialScan, File& file);

// Opens the existing file at path for reading, without sharing. Fails, leaving file closed, when it
// does not exist, is not a plain file (a folder, a symbolic link, a FIFO), or is open elsewhere.
bool OpenFileExclusive(const std::string& path, bool bSequentialScan, File& file);

// Opens the existing file at path for reading, letting others read it too. Fails, leaving file
// closed, when it does not exist, is not a plain file, or is open elsewhere without sharing.
bool OpenFileShared(const std::string& path, File& file);

// Opens the file at path for reading and writing without sharing, creating it (empty) when it is
// missing; an existing file keeps its bytes and the position is its start. Fails, leaving file
// closed, when it is open elsewhere, is read-only (also for the superuser), is a folder, or cannot
// be created.
bool OpenOrCreateFileExclusive(const std::string& path, File& file);

// Deletes the file at path; a symbolic link is removed itself, its target untouched. Fails,
// leaving the file in place, when it does not exist, is a folder or another kind of entry than a
// plain file or a link, is read-only, or is open elsewhere.
bool DeleteFile(const std::string& path);

// Puts the file at from in place of the file at to in one step (MoveFileEx with
// MOVEFILE_REPLACE_EXISTING): a reader of to sees the old file or the new one, never a part. True
// on success; false, both left as they were, when from is missing or to cannot be replaced (a
// folder, a read-only file).
bool ReplaceFileWith(const std::string& from, const std::string& to);

// Sets or clears the read-only mark of the file or folder at path (read-only: no write bit at
// all; cleared: readable and writable by its owner, whatever bits it had). True on success; false
// also for a symbolic link, whose target is left alone.
bool SetFileReadOnly(const std::string& path, bool bReadOnly);

// True when path names an existing file or folder that carries the read-only mark.
bool IsFileReadOnly(const std::string& path);

// True when a search for exactly path finds an entry, file or folder.
bool PathExists(const std::string& path);

// The names (without their folder) of the entries that match pattern, a path whose last part may
// hold the wildcards "*" and "?", in name order. False, with names empty, when nothing matches.
bool FindFiles(const std::string& pattern, std::vector<std::string>& names);

// Creates the folder at path, accessible to its owner only. Fails when anything exists at path
// or its parent folder is missing, unless that parent is the user's data folder (the AppData
// folder a new user hive is given): a missing data folder is made first, accessible to its owner
// only, with any missing folders above it, as a data folder is made when first written to.
bool CreateDirectory(const std::string& path);

// The characters that end a folder's name in a path: "/" here, "\\" and "/" on Windows.
extern const char* const PATH_SEPARATORS;

// A view of the start of an open file. Unmapped when destroyed; the file must stay open while
// the view is used.
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping();
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Maps the first size bytes of file, readable or also writable (then changes reach the file).
  // A writable mapping first grows a shorter file to size bytes and reserves disk space for all
  // of them. Fails when size is 0, when a read-only mapping asks for more than the file holds,
  // when the disk has no room, or the system refuses; the object then maps nothing.
  bool Map(File& file, size_t size, bool bWritable);
  void Unmap();
  unsigned char* Data() const { return m_pData; }
  size_t Size() const { return m_nSize; }

 private:
  unsigned char* m_pData = nullptr;
  size_t m_nSize = 0;
};

}  // namespace qab
