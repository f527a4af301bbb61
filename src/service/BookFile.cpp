// Book files: format by content, the readers, and the file's stamp.
#include "service/BookFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/CsvBookReader.h"
#include "service/FdHolder.h"
#include "service/FeedBookReader.h"
#include "service/Utf8Text.h"
#include "service/VCardReader.h"

namespace qab {
namespace {

// Loads a book file into memory, chooses a reader from its first line that is not blank, and
// returns the book with a stamp of the file. ReadBookFile opens and reads the file, then hands the
// text to ReadBookText, which lets DetectBookFormat pick the reader. StatBookFile makes the same
// kind of stamp without reading, so a caller can compare the two to notice a change.
BookFileStamp StampOf(const struct stat& st) {
  BookFileStamp stamp;
  stamp.nSeconds = st.st_mtim.tv_sec;
  stamp.nNanoseconds = st.st_mtim.tv_nsec;
  stamp.nSize = st.st_size;
  stamp.nInode = st.st_ino;
  return stamp;
}

}  // namespace

BookFormat DetectBookFormat(std::string_view text) {
  text = SkipUtf8Bom(text);
  size_t start = 0;
  std::string_view line;
  while (NextLine(text, start, line)) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    static const char kBegin[] = "begin:vcard";
    // The array includes its closing NUL, hence the - 1: 11 characters are compared. Only the
    // start of the line counts, so a trailing carriage return does no harm.
    bool bVCard = line.size() >= sizeof kBegin - 1;
    for (size_t i = 0; bVCard && i < sizeof kBegin - 1; ++i) {
      const char c = line[i];
      bVCard = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == kBegin[i];
    }
    if (bVCard) return BookFormat::kVCard;
    if (line.find('\t') == std::string_view::npos) return BookFormat::kCsv;
    // A feed line holds an address or an empty field, or is a list line; a header row names
    // columns only.
    const bool bHeader = line[0] != '-' && line.find('@') == std::string_view::npos &&
                         line.find("\t\t") == std::string_view::npos && line.back() != '\t' &&
                         IsCsvHeaderRow(line, '\t');
    return bHeader ? BookFormat::kCsv : BookFormat::kFeed;
  }
  return BookFormat::kFeed;
}

bool ReadBookText(std::string_view text, const std::string& name, BookData& book,
                  std::string& error) {
  book = BookData();
  error.clear();
  BookError fault;
  bool bRead = false;
  switch (DetectBookFormat(text)) {
    case BookFormat::kFeed: bRead = ReadFeedBook(text, book, fault); break;
    case BookFormat::kVCard: bRead = ReadVCardBook(text, book, fault); break;
    case BookFormat::kCsv: bRead = ReadCsvBook(text, book, fault); break;
  }
  if (bRead) return true;
  // A reader may have added contacts before it met the faulty line; they are dropped here.
  book = BookData();
  error = name + ":" + std::to_string(fault.nLine) + ": " + fault.strMessage;
  return false;
}

bool StatBookFile(const std::string& path, BookFileStamp& stamp) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  stamp = StampOf(st);
  return true;
}

bool ReadBookFile(const std::string& path, BookData& book, BookFileStamp& stamp,
                  std::string& error, bool* pChanged, const std::function<void()>& afterRead) {
  book = BookData();
  if (pChanged != nullptr) *pChanged = false;
  FdHolder fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = path + ": cannot read: " + std::strerror(errno);
      return false;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  if (afterRead) afterRead();
  // A writer that is not done yet changes the size or the time; a writer that renames a new file
  // into place changes the file the path names.
  struct stat after, atPath;
  const bool bStable = fstat(fd.Get(), &after) == 0 && stat(path.c_str(), &atPath) == 0 &&
                       StampOf(after) == StampOf(st) && StampOf(atPath) == StampOf(st) &&
                       static_cast<int64_t>(text.size()) == StampOf(st).nSize;
  if (!bStable) {
    if (pChanged != nullptr) *pChanged = true;
    error = path + ": changed while it was read";
    return false;
  }
  stamp = StampOf(st);
  return ReadBookText(text, path, book, error);
}

}  // namespace qab
