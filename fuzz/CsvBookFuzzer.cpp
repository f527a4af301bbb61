// Fuzz target of the CSV book reader. Input: the text of a book file. Checks: a refusal names a
// line of the text; a read book keeps at most three addresses per contact, and its feed lines read
// back as the same book (tabs and line breaks inside values turned into spaces) and pass the feed
// parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "BookFuzzChecks.h"
#include "FuzzInput.h"
#include "service/CsvBookReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qab::fuzz::FuzzInput input(data, size);
  const std::string text = input.TakeRest();
  qab::BookData book;
  qab::BookError error;
  const bool bRead = qab::ReadCsvBook(text, book, error);
  qab::fuzz::CheckReadBook(text, bRead, book, error);
  return 0;
}
