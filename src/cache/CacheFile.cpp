// Writing and reading the cache file, and the header check.
#include "cache/CacheFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "addressbook/FeedText.h"
#include "addressbook/QAddressBook.h"
#include "cache/CacheKeyHolder.h"
#include "cache/CachePath.h"
#include "cache/Sealing.h"
#include "platform/Files.h"
#include "text/Validators.h"

namespace qab {

const char* const CACHE_FORMAT_VERSION = "1.9.2";
const char* const CACHE_WRITE_FAILURE = "Cache Write Failure";
const char* const CACHE_READ_FAILURE = "Cache Read Failure";

namespace {

// The smallest working size of the writer's mapping.
constexpr size_t kMinWorkingSize = 1024;

std::string FormatHeaderLine(const QAddressBook& book, const std::string& version) {
  // The header is formatted with snprintf into a string sized by a first call, so any length of
  // version or key id fits; the length limit is checked by the caller.
  const char* format = "%ld\t%s\t%ld\t%s\t%d\r\n";
  long lastModified = book.m_lFeedLastModified;
  long requestTime = book.m_lFeedRequestTime;
  int allEmails = book.m_bAllEmailsPerContact ? 1 : 0;
  int n = std::snprintf(nullptr, 0, format, lastModified, version.c_str(), requestTime,
                        book.m_strKeyID.c_str(), allEmails);
  if (n < 0) return "";
  std::string line(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(line.data(), line.size(), format, lastModified, version.c_str(), requestTime,
                book.m_strKeyID.c_str(), allEmails);
  line.resize(static_cast<size_t>(n));
  return line;
}

bool FailWrite(QAddressBook& book) {
  book.m_strResponseType = CACHE_WRITE_FAILURE;
  return false;
}

bool FailRead(QAddressBook& book) {
  book.m_strResponseType = CACHE_READ_FAILURE;
  return false;
}

}  // namespace

bool SplitCacheHeaderLine(const std::string& text, CacheHeaderFields& fields) {
  fields = CacheHeaderFields();
  const std::string line = text.substr(0, text.find_first_of("\r\n"));
  if (line.empty()) return false;
  std::string* parts[] = {&fields.strLastModified, &fields.strVersion, &fields.strRequestTime,
                          &fields.strKeyID};
  size_t start = 0;
  for (std::string* part : parts) {
    size_t tab = line.find('\t', start);
    if (tab == std::string::npos) {
      *part = line.substr(start);
      return false;
    }
    *part = line.substr(start, tab - start);
    if (part->empty()) return false;
    start = tab + 1;
  }
  fields.strAllEmails = line.substr(start);
  return !fields.strAllEmails.empty() && fields.strAllEmails.find('\t') == std::string::npos;
}

bool QAddressBook::ParseCacheHeader(std::string text, std::string version) {
  m_lFeedLastModified = 0;
  m_lFeedRequestTime = 0;
  CacheHeaderFields fields;
  if (!SplitCacheHeaderLine(text, fields)) return false;
  if (!IsValidVersion(fields.strVersion) || IsVersionOlder(std::move(version), fields.strVersion)) {
    return false;
  }
  if (fields.strKeyID != m_strKeyID) return false;
  if ((ReadDecimalNumber(fields.strAllEmails) != 0) != m_bAllEmailsPerContact) return false;
  m_lFeedLastModified = ReadDecimalNumber(fields.strLastModified);
  m_lFeedRequestTime = ReadDecimalNumber(fields.strRequestTime);
  return true;
}

bool QAddressBook::ParseCacheBody(std::string text) {
  // Each entry ends at a TAB; the search for the next TAB starts one past the character after a
  // separator, so every entry is at least one character long, and text after the last TAB is
  // ignored.
  // The entries are moved together over their separators within the text, which the list then
  // takes over as it stands: no copy of the body, and no list grown entry by entry. There are at
  // most as many entries as TABs, so their bounds get their room at once.
  std::vector<uint64_t> bounds;
  bounds.reserve(1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\t')));
  bounds.push_back(0);
  size_t write = 0;
  size_t start = 0;
  size_t p = text.find('\t');
  while (p != std::string::npos && p > 0) {
    const size_t length = p - start;
    if (write != start) std::memmove(&text[write], text.data() + start, length);
    write += length;
    bounds.push_back(write);
    start = p + 1;
    p = text.find('\t', p + 2);
  }
  text.resize(write);
  m_listEntries.AppendPacked(std::move(text), std::move(bounds));
  return true;
}

bool WriteToCacheFile(QAddressBook& book, const std::string& path, std::string version) {
  std::string entry;
  if (!book.GetFirstEntry(entry)) {
    DeleteCacheFile(path);
    return true;
  }
  const std::string header = FormatHeaderLine(book, version);
  if (header.empty() || header.size() + 2 > MAX_CACHE_HEADER_BYTES) return FailWrite(book);

  size_t sum = 0;
  do {
    sum += entry.size() + 2;
  } while (book.GetNextEntry(entry));
  // The body is given a fifth more room than its entries with two bytes each.
  size_t workingSize = header.size() + 2 + sum * 6 / 5;
  if (workingSize < kMinWorkingSize) workingSize = kMinWorkingSize;

  File file;
  if (!CreateFileExclusive(path, true, file)) return FailWrite(book);
  std::string text;
  text.reserve(sum);
  bool ok;
  size_t fileEnd = 2 + header.size();
  {
    FileMapping view;
    if (!view.Map(file, workingSize, true)) {
      // The file keeps no stray working size.
      file.SetEndOfFile(0);
      return FailWrite(book);
    }
    unsigned char* p = view.Data();
    p[0] = static_cast<unsigned char>(header.size() & 0xFF);
    p[1] = static_cast<unsigned char>(header.size() >> 8);
    std::memcpy(p + 2, header.data(), header.size());

    for (bool more = book.GetFirstEntry(entry); more; more = book.GetNextEntry(entry)) {
      text.append(entry).push_back('\t');
    }
    // The sealed body goes straight into the view when it fits after the header; the zero byte
    // that ends the text is added by the sealing. The fit is checked before sealing, so nothing
    // is written past the view; the key holder is made first all the same, as the sealing would
    // make it, so that this write fixes the pass phrase even when the body then does not fit.
    KeyHolderOf(book);
    int32_t sealedLength = 0;
    ok = text.size() <= static_cast<size_t>(INT32_MAX - SEAL_OVERHEAD - 1) &&
         fileEnd + static_cast<size_t>(SealedSize(static_cast<int32_t>(text.size() + 1))) <=
             workingSize &&
         book.EncryptCacheBody(std::move(text), p + fileEnd, sealedLength);
    if (ok) fileEnd += static_cast<size_t>(sealedLength);
  }
  if (!file.SetEndOfFile(static_cast<int64_t>(fileEnd))) ok = false;
  file.Close();
  return ok ? true : FailWrite(book);
}

bool ReadFromCacheFile(QAddressBook& book, const std::string& path) {
  File file;
  FileMapping view;
  int64_t size = -1;
  if (!OpenFileExclusive(path, true, file) || (size = file.Size()) <= 0 ||
      !view.Map(file, static_cast<size_t>(size), false)) {
    return FailRead(book);
  }
  book.ClearEntries();
  const unsigned char* p = view.Data();
  const size_t fileSize = static_cast<size_t>(size);
  // A file too short for its length field, a length that points past the end, and a file that
  // ends right after its header are all damage: a stored address book always has a body.
  if (fileSize < 2) return FailRead(book);
  const size_t bodyStart = 2 + (static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8);
  if (bodyStart >= fileSize || fileSize - bodyStart > static_cast<size_t>(INT32_MAX)) {
    return FailRead(book);
  }
  std::string text;
  if (!book.DecryptCacheBody(p + bodyStart, static_cast<int32_t>(fileSize - bodyStart), text)) {
    return FailRead(book);
  }
  return book.ParseCacheBody(std::move(text));
}

bool ReadCacheHeaderFile(QAddressBook& book, const std::string& path, std::string version) {
  book.m_lFeedLastModified = 0;
  book.m_lFeedRequestTime = 0;
  File file;
  if (!OpenFileShared(path, file)) return false;
  std::string bytes(MAX_CACHE_HEADER_BYTES, '\0');
  int64_t got = file.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  file.Close();
  if (got <= 0) return true;
  bytes.resize(static_cast<size_t>(got));
  // The length field is skipped, not used: the line ends at the first zero byte or the end of
  // what was read, and the header check stops at its first CR or LF.
  std::string header;
  if (bytes.size() >= 3) header = bytes.substr(2, bytes.find('\0', 2) - 2);
  return book.ParseCacheHeader(std::move(header), std::move(version));
}

bool QAddressBook::WriteToCache(std::string version) {
  std::string path;
  std::string entry;
  if (!GetFirstEntry(entry)) {
    DeleteCache();
    return true;
  }
  if (!GetCacheFilePath(path)) {
    m_strResponseType = CACHE_WRITE_FAILURE;
    return false;
  }
  return WriteToCacheFile(*this, path, std::move(version));
}

bool QAddressBook::ReadFromCache() {
  std::string path;
  if (!GetCacheFilePath(path)) {
    m_strResponseType = CACHE_READ_FAILURE;
    return false;
  }
  return ReadFromCacheFile(*this, path);
}

bool QAddressBook::ReadCacheHeader(std::string version) {
  m_lFeedLastModified = 0;
  m_lFeedRequestTime = 0;
  std::string path;
  if (!GetCacheFilePath(path)) return false;
  return ReadCacheHeaderFile(*this, path, std::move(version));
}

}  // namespace qab
