// Fuzz target of the cache reader. Input: a flag byte, then either the cache file itself (flag bit
// 0 clear) or a header line, a NUL byte and a body text, from which the target builds a cache file
// sealed with the fixed pass phrase (bit 0 set), so that the body parser is reached too. The file
// goes through the header check and the reader, the input through OpenWithPassPhrase as a sealed
// body. Checks, as properties rather than second copies of the code: a header the check accepts
// has the five fields it was given, fitting the address book's settings, and a refused one leaves
// both stamps 0; the reader either fails with its failure text and no entries or gives entries
// that are the body's TAB-ended pieces of at least one byte; what it read is written back and read
// again unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzInput.h"
#include "addressbook/QAddressBook.h"
#include "cache/CacheFile.h"
#include "cache/Sealing.h"

namespace {

using qab::fuzz::FuzzInput;

const std::string kPassPhrase = "fuzz pass phrase";

// A file of this process in the temporary folder, removed at exit.
const std::string& TempPath(const char* name) {
  static std::vector<std::string>* paths = [] {
    std::atexit([] {
      std::error_code ec;
      for (const std::string& p : *paths) std::filesystem::remove(p, ec);
    });
    return new std::vector<std::string>();
  }();
  for (const std::string& p : *paths) {
    if (p.find(name) != std::string::npos) return p;
  }
  std::error_code ec;
  paths->push_back((std::filesystem::temp_directory_path(ec) /
                    ("qaddbook-fuzz-" + std::to_string(getpid()) + "-" + name))
                       .string());
  return paths->back();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

void SetUp(qab::QAddressBook& book, uint8_t flags) {
  book.m_bAllEmailsPerContact = (flags & 2) != 0;
  book.m_strKeyID = (flags & 4) ? "K1" : "NONE";
  book.m_strFeedKey = kPassPhrase;
}

std::vector<std::string> Entries(qab::QAddressBook& book) {
  std::vector<std::string> entries;
  std::string entry;
  for (bool b = book.GetFirstEntry(entry); b; b = book.GetNextEntry(entry)) {
    entries.push_back(entry);
  }
  return entries;
}

// The body rule as properties of the entries read from an opened text (up to its zero byte),
// not as a second copy of the parser: each entry is at least one byte and holds no TAB after its
// first byte; the entries, each followed by one TAB, are the start of the text; what follows them
// holds no further separator (no TAB after its first byte), and with no entries at all the text
// has no TAB or begins with one.
void CheckBodyEntries(const std::vector<std::string>& entries, const std::string& text) {
  size_t at = 0;
  for (const std::string& entry : entries) {
    FUZZ_CHECK(!entry.empty());
    FUZZ_CHECK(entry.find('\t', 1) == std::string::npos);
    FUZZ_CHECK(text.compare(at, entry.size(), entry) == 0);
    at += entry.size();
    FUZZ_CHECK(at < text.size() && text[at] == '\t');
    ++at;
  }
  const std::string rest = text.substr(at);
  if (entries.empty()) {
    const size_t tab = text.find('\t');
    FUZZ_CHECK(tab == std::string::npos || tab == 0);
  } else {
    FUZZ_CHECK(rest.find('\t', 1) == std::string::npos);
  }
}

// A number as the C library's atol reads it, held to 32 bits.
int32_t AtolClamped(const std::string& text) {
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// The fields of a header line, split here without the production helpers.
std::vector<std::string> SplitAtTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

void CheckHeader(const std::string& file, uint8_t flags, const std::string& path) {
  qab::QAddressBook book;
  SetUp(book, flags);
  book.m_lFeedLastModified = 11;
  book.m_lFeedRequestTime = 12;
  const bool bFits = qab::ReadCacheHeaderFile(book, path, qab::CACHE_FORMAT_VERSION);
  if (!bFits || file.empty()) {
    FUZZ_CHECK(book.m_lFeedLastModified == 0 && book.m_lFeedRequestTime == 0);
    return;
  }
  // A header that passes has the fields it was given: its first line (after the length field, up
  // to a zero byte, CR or LF) is five non-empty fields, the key id and the all-e-mails flag are
  // the address book's, the version is dotted digits, and the stamps are the numbers of fields 1
  // and 3.
  std::string header = file.size() < 3 ? "" : file.substr(2, qab::MAX_CACHE_HEADER_BYTES - 2);
  header = header.substr(0, header.find('\0'));
  const std::string line = header.substr(0, header.find_first_of("\r\n"));
  const std::vector<std::string> fields = SplitAtTabs(line);
  FUZZ_CHECK(fields.size() == 5);
  for (const std::string& field : fields) FUZZ_CHECK(!field.empty());
  FUZZ_CHECK(fields[1].find_first_not_of("0123456789.") == std::string::npos);
  FUZZ_CHECK(fields[1][0] >= '0' && fields[1][0] <= '9');
  FUZZ_CHECK(fields[3] == book.m_strKeyID);
  FUZZ_CHECK((AtolClamped(fields[4]) != 0) == book.m_bAllEmailsPerContact);
  FUZZ_CHECK(book.m_lFeedLastModified == AtolClamped(fields[0]));
  FUZZ_CHECK(book.m_lFeedRequestTime == AtolClamped(fields[2]));
}

void CheckOpen(const std::string& sealed, const std::string* plain) {
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  const int32_t inLength = static_cast<int32_t>(sealed.size());
  std::vector<unsigned char> out(sealed.size() + 1, 0xAA);
  int32_t outLength = inLength;
  const int rc = qab::OpenWithPassPhrase(in, inLength, out.data(), &outLength,
                                         reinterpret_cast<const unsigned char*>(kPassPhrase.data()),
                                         static_cast<int32_t>(kPassPhrase.size()));
  if (plain != nullptr) {
    FUZZ_CHECK(rc == 0);
    FUZZ_CHECK(outLength == inLength - qab::SEAL_OVERHEAD);
    FUZZ_CHECK(std::string(out.begin(), out.begin() + outLength) == *plain);
  } else if (rc != 0) {
    FUZZ_CHECK(rc == -1 || rc == -2);
    FUZZ_CHECK(rc == -1 || inLength >= qab::SEAL_OVERHEAD);
    // out[0] is cleared only where the capacity leaves room for it.
    FUZZ_CHECK(outLength == 0 && (inLength == 0 || out[0] == 0));
  }
  if (inLength > qab::SEAL_OVERHEAD) {
    // Too small an output buffer is refused, whatever the input.
    int32_t small = inLength - qab::SEAL_OVERHEAD - 1;
    FUZZ_CHECK(qab::OpenWithPassPhrase(in, inLength, out.data(), &small,
                                       reinterpret_cast<const unsigned char*>(kPassPhrase.data()),
                                       static_cast<int32_t>(kPassPhrase.size())) == -1);
    FUZZ_CHECK(small == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t flags = input.TakeByte();
  const bool bBuild = (flags & 1) != 0;

  std::string file;
  std::string plain;  // the sealed body's plain text, when the target sealed it
  if (bBuild) {
    std::string header = input.TakeUntil('\0');
    if (header.size() > 0xFFFF) header.resize(0xFFFF);
    plain = input.TakeRest();
    plain.push_back('\0');
    std::string sealed(plain.size() + qab::SEAL_OVERHEAD, '\0');
    int32_t sealedLength = static_cast<int32_t>(sealed.size());
    static const unsigned char kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    FUZZ_CHECK(qab::SealWithSalt(reinterpret_cast<const unsigned char*>(plain.data()),
                                 static_cast<int32_t>(plain.size()),
                                 reinterpret_cast<unsigned char*>(&sealed[0]), &sealedLength,
                                 reinterpret_cast<const unsigned char*>(kPassPhrase.data()),
                                 static_cast<int32_t>(kPassPhrase.size()), kSalt) == 0);
    FUZZ_CHECK(sealedLength == static_cast<int32_t>(sealed.size()));
    CheckOpen(sealed, &plain);
    file.push_back(static_cast<char>(header.size() & 0xFF));
    file.push_back(static_cast<char>(header.size() >> 8));
    file += header + sealed;
  } else {
    file = input.TakeRest();
    CheckOpen(file, nullptr);
  }

  const std::string& path = TempPath("cache.qac");
  FUZZ_CHECK(WriteFile(path, file));
  CheckHeader(file, flags, path);

  qab::QAddressBook book;
  SetUp(book, flags);
  const bool bRead = qab::ReadFromCacheFile(book, path);
  const std::vector<std::string> entries = Entries(book);
  if (!bRead) {
    FUZZ_CHECK(book.m_strResponseType == qab::CACHE_READ_FAILURE);
    FUZZ_CHECK(entries.empty());
    FUZZ_CHECK(!bBuild);
    return 0;
  }
  if (bBuild) {
    CheckBodyEntries(entries, plain.substr(0, plain.find('\0')));
  } else {
    for (const std::string& entry : entries) FUZZ_CHECK(!entry.empty());
  }

  // What was read, written back and read again, comes back unchanged.
  const std::string& copy = TempPath("copy.qac");
  FUZZ_CHECK(qab::WriteToCacheFile(book, copy, qab::CACHE_FORMAT_VERSION));
  qab::QAddressBook again;
  SetUp(again, flags);
  if (entries.empty()) {
    std::error_code ec;
    FUZZ_CHECK(!std::filesystem::exists(copy, ec));
    return 0;
  }
  FUZZ_CHECK(qab::ReadCacheHeaderFile(again, copy, qab::CACHE_FORMAT_VERSION));
  FUZZ_CHECK(qab::ReadFromCacheFile(again, copy));
  FUZZ_CHECK(Entries(again) == entries);
  return 0;
}
