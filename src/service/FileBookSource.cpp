// Book files as sources: read anew when the file's stamp changes, and only as a stable version.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "service/BookFile.h"
#include "service/BookSource.h"

namespace qab {
namespace {

class FileBookSource : public BookSource {
 public:
  FileBookSource(std::string path, BookFileReading reading)
      : m_strPath(std::move(path)), m_reading(std::move(reading)) {}

  const std::string& Name() const override { return m_strPath; }
  bool MustReadAtStart() const override { return true; }

  BookPoll Poll(BookData& book, std::string& error) override {
    book = BookData();
    error.clear();
    BookFileStamp now;
    if (!StatBookFile(m_strPath, now)) {
      error = m_strPath + ": cannot open: " + std::strerror(errno);
      return BookPoll::kFailed;
    }
    if (m_bRead && now == m_stamp) return BookPoll::kUnchanged;
    // A version that did not read stays refused until the file changes again.
    if (m_bFailed && now == m_failedStamp) {
      error = m_strFailure;
      return BookPoll::kFailed;
    }
    for (int attempt = 1;; ++attempt) {
      bool bChanged = false;
      BookFileStamp read;
      if (ReadBookFile(m_strPath, book, read, error, &bChanged, m_reading.afterRead)) {
        m_stamp = read;
        m_bRead = true;
        m_bFailed = false;
        return BookPoll::kChanged;
      }
      if (!bChanged) {
        m_failedStamp = now;
        m_bFailed = true;
        m_strFailure = error;
        return BookPoll::kFailed;
      }
      if (attempt == BOOK_FILE_READ_ATTEMPTS) return BookPoll::kFailed;
      Pause();
      if (!StatBookFile(m_strPath, now)) {
        error = m_strPath + ": cannot open: " + std::strerror(errno);
        return BookPoll::kFailed;
      }
    }
  }

 private:
  void Pause() {
    if (m_reading.pause) {
      m_reading.pause(BOOK_FILE_PAUSE_MS);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(BOOK_FILE_PAUSE_MS));
    }
  }

  const std::string m_strPath;
  const BookFileReading m_reading;
  bool m_bRead = false;
  BookFileStamp m_stamp;  // of the version last read
  bool m_bFailed = false;
  BookFileStamp m_failedStamp;  // of the version that last failed to read
  std::string m_strFailure;
};

}  // namespace

std::unique_ptr<BookSource> NewFileBookSource(const std::string& path,
                                              const BookFileReading& reading) {
  return std::make_unique<FileBookSource>(path, reading);
}

}  // namespace qab
