// The cache file format. A file holds a two-byte header length L (least significant byte first),
// the header line of L bytes ("%ld\t%s\t%ld\t%s\t%d\r\n": last-modified stamp, format version,
// request time, key id, all-e-mails flag), then the sealed body: every entry followed by a TAB,
// then one zero byte. The path-taking forms below serve the address book's cache operations, the
// cache tools and tests; all run on the caller's thread and use the address book the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qab {

class QAddressBook;

// The format version the writer stores and the header check expects.
extern const char* const CACHE_FORMAT_VERSION;

// Texts the failing cache operations leave in m_strResponseType.
extern const char* const CACHE_WRITE_FAILURE;
extern const char* const CACHE_READ_FAILURE;

// Longest header the writer stores, length field included, and the most the header check reads.
constexpr size_t MAX_CACHE_HEADER_BYTES = 10000;

// The five fields of a header line, as text.
struct CacheHeaderFields {
  std::string strLastModified;
  std::string strVersion;
  std::string strRequestTime;
  std::string strKeyID;
  std::string strAllEmails;
};

// Splits the first line of text (up to its first CR or LF) into its five fields. False when the
// line is empty, a field is empty, or there are fewer or more than five fields; fields then holds
// what was split so far.
bool SplitCacheHeaderLine(const std::string& text, CacheHeaderFields& fields);

// WriteToCache, ReadFromCache and ReadCacheHeader on the file at path instead of the user's
// cache file; the same results, outputs and failure texts.
bool WriteToCacheFile(QAddressBook& book, const std::string& path, std::string version);
bool ReadFromCacheFile(QAddressBook& book, const std::string& path);
bool ReadCacheHeaderFile(QAddressBook& book, const std::string& path, std::string version);

}  // namespace qab
