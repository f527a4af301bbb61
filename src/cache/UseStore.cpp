// Reading and writing the use store: sealed like the cache, written to a new file that then takes
// the old one's place, so that a reader finds the old history or the new one, never a part.
#include "cache/UseStore.h"

#include <cstring>
#include <string_view>

#include "addressbook/QAddressBook.h"
#include "cache/CacheKeyHolder.h"
#include "cache/CachePath.h"
#include "cache/Sealing.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"

namespace qab {

const char* const USE_FILE_MARK = ".use";
const char* const USE_FILE_DAMAGED = "Use store damaged; dropped.";
const char* const USE_FILE_WRITE_FAILED = "Use store not written.";

namespace {

constexpr std::string_view kHeaderLine = "qaddbook-use\t1\r\n";
// The new file while it is written; it ends in the cache extension, so that a file left by a
// crash goes with the user's cache files.
const char* const kNewFileMark = ".usenew";

void Diagnostic(QAddressBook& book, const char* text) {
  (book.m_pRegistryOutput ? *book.m_pRegistryOutput : GetProcessDebugOutput()).Write(text);
}

bool UsePath(QAddressBook& book, const char* mark, std::string& path) {
  path.clear();
  if (book.m_strUserName.empty()) return false;
  return BuildCacheFilePath(book.RegistryStore(), (book.m_strUserName + mark).c_str(), path);
}

bool Damaged(QAddressBook& book, const std::string& path) {
  book.m_useHistory.Clear();
  Diagnostic(book, USE_FILE_DAMAGED);
  DeleteCacheFile(path);
  return false;
}

}  // namespace

bool ReadUseFile(QAddressBook& book, const std::string& path) {
  book.m_useHistory.Clear();
  if (!PathExists(path)) return true;  // nothing sent yet
  std::string body;
  {
    File file;
    FileMapping view;
    int64_t size = -1;
    if (!OpenFileExclusive(path, true, file)) {
      // Held by another page of the user for a moment: this load goes on without uses.
      return false;
    }
    size = file.Size();
    if (size <= 0 || static_cast<uint64_t>(size) > MAX_USE_FILE_BYTES ||
        !view.Map(file, static_cast<size_t>(size), false)) {
      file.Close();
      return Damaged(book, path);
    }
    const unsigned char* p = view.Data();
    const size_t fileSize = static_cast<size_t>(size);
    const size_t headerLength = fileSize < 2 ? 0 : (p[0] | static_cast<size_t>(p[1]) << 8);
    const size_t bodyStart = 2 + headerLength;
    bool ok = fileSize >= 2 && bodyStart < fileSize &&
              std::string_view(reinterpret_cast<const char*>(p + 2), headerLength) == kHeaderLine &&
              book.DecryptCacheBody(p + bodyStart, static_cast<int32_t>(fileSize - bodyStart), body);
    view.Unmap();
    file.Close();
    if (!ok) return Damaged(book, path);
  }
  if (!book.m_useHistory.Parse(body)) return Damaged(book, path);
  return true;
}

bool WriteUseFile(QAddressBook& book, const std::string& path) {
  std::string newPath;
  if (!UsePath(book, kNewFileMark, newPath)) {
    newPath = path + ".new.qac";
  }
  if (book.m_useHistory.size() == 0) {
    // Nothing to keep: no file.
    return DeleteCacheFile(path);
  }
  std::string text = book.m_useHistory.Serialize();
  if (text.size() > MAX_USE_FILE_BYTES - kHeaderLine.size() - 64) {
    Diagnostic(book, USE_FILE_WRITE_FAILED);
    return false;
  }
  bool ok = false;
  {
    File file;
    if (!CreateFileExclusive(newPath, false, file)) {
      Diagnostic(book, USE_FILE_WRITE_FAILED);
      return false;
    }
    const size_t size = 2 + kHeaderLine.size() +
                        static_cast<size_t>(SealedSize(static_cast<int32_t>(text.size() + 1)));
    FileMapping view;
    if (view.Map(file, size, true)) {
      unsigned char* p = view.Data();
      p[0] = static_cast<unsigned char>(kHeaderLine.size() & 0xFF);
      p[1] = static_cast<unsigned char>(kHeaderLine.size() >> 8);
      std::memcpy(p + 2, kHeaderLine.data(), kHeaderLine.size());
      int32_t sealed = 0;
      ok = book.EncryptCacheBody(std::move(text), p + 2 + kHeaderLine.size(), sealed);
      view.Unmap();
      ok = ok && file.SetEndOfFile(static_cast<int64_t>(2 + kHeaderLine.size() + sealed));
    }
    file.Close();
  }
  if (!ok || !ReplaceFileWith(newPath, path)) {
    DeleteCacheFile(newPath);
    Diagnostic(book, USE_FILE_WRITE_FAILED);
    return false;
  }
  return true;
}

bool QAddressBook::GetUseFilePath(std::string& path) { return UsePath(*this, USE_FILE_MARK, path); }

bool QAddressBook::ReadUseStore() {
  std::string path;
  if (!GetUseFilePath(path)) {
    m_useHistory.Clear();
    return false;
  }
  return ReadUseFile(*this, path);
}

bool QAddressBook::WriteUseStore() {
  std::string path;
  if (!GetUseFilePath(path)) return false;
  return WriteUseFile(*this, path);
}

}  // namespace qab
